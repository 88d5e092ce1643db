/*
 * Turns each kind of SiLA error into a grpc::Status and builds the identifiers that name features,
 * parameters and errors. A builder fills one kind of error in a fresh SiLAError and passes it to
 * Encoded. ParameterId and ErrorId both start from FeatureId, so a feature's prefix is decided in
 * one place.
 */
#include "remote/SilaErrors.h"

#include <QByteArray>

#include "SiLAFramework.pb.h"

namespace SilaErrors {

namespace {

grpc::Status Encoded(const sila2::org::silastandard::SiLAError& error) {
    const std::string bytes = error.SerializeAsString();
    // The size is passed along because serialized bytes may contain zeros, which would end a plain
    // C string early. Base64 then makes them plain text, fit for a status message.
    const QByteArray text =
        QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())).toBase64();
    return {grpc::StatusCode::ABORTED, text.toStdString()};
}

}  // namespace

grpc::Status Validation(const std::string& parameter, const std::string& message) {
    sila2::org::silastandard::SiLAError error;
    error.mutable_validationerror()->set_parameter(parameter);
    error.mutable_validationerror()->set_message(message);
    return Encoded(error);
}

grpc::Status Defined(const std::string& id, const std::string& message) {
    sila2::org::silastandard::SiLAError error;
    error.mutable_definedexecutionerror()->set_erroridentifier(id);
    error.mutable_definedexecutionerror()->set_message(message);
    return Encoded(error);
}

grpc::Status Undefined(const std::string& message) {
    sila2::org::silastandard::SiLAError error;
    error.mutable_undefinedexecutionerror()->set_message(message);
    return Encoded(error);
}

grpc::Status FrameworkError(Framework type, const std::string& message) {
    sila2::org::silastandard::SiLAError error;
    // A plain cast with no lookup: the numbers of Framework must stay equal to those of ErrorType,
    // or clients receive another error.
    error.mutable_frameworkerror()->set_errortype(
        static_cast<sila2::org::silastandard::FrameworkError::ErrorType>(type));
    error.mutable_frameworkerror()->set_message(message);
    return Encoded(error);
}

std::string FeatureId(const char* feature) {
    const std::string name(feature);
    if (name == "SiLAService") {
        return "org.silastandard/core/SiLAService/v1";
    }
    if (name == "LockController") {
        return "org.silastandard/core/LockController/v2";
    }
    // Names are not checked: whatever is not one of the two standard features gets the bench
    // prefix and v1.
    return "org.zelklite/bench/" + name + "/v1";
}

// For example, LockController, LockServer and LockIdentifier give
// "org.silastandard/core/LockController/v2/Command/LockServer/Parameter/LockIdentifier".
std::string ParameterId(const char* feature, const char* command, const char* parameter) {
    return FeatureId(feature) + "/Command/" + command + "/Parameter/" + parameter;
}

std::string ErrorId(const char* feature, const char* error) {
    return FeatureId(feature) + "/DefinedExecutionError/" + error;
}

}  // namespace SilaErrors
