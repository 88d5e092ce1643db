#pragma once

#include <grpcpp/grpcpp.h>

#include <string>

// How a call ends with a SiLA error: status ABORTED, its message the base64 of a
// serialized SiLAError. A SiLA client reads nothing else, so each kind is built here once.
namespace SilaErrors {

// Bad input: parameter is the fully qualified identifier of the parameter at fault.
grpc::Status Validation(const std::string& parameter, const std::string& message);
// One of a feature's own errors: id is its fully qualified identifier.
grpc::Status Defined(const std::string& id, const std::string& message);
grpc::Status Undefined(const std::string& message);
// Errors of the framework itself, by their numbers in FrameworkError.ErrorType.
enum class Framework {
    CommandExecutionNotAccepted = 0,
    InvalidCommandExecutionUuid = 1,
    CommandExecutionNotFinished = 2,
    InvalidMetadata = 3,
    NoMetadataAllowed = 4,
};
grpc::Status FrameworkError(Framework type, const std::string& message);

// The fully qualified identifiers of the bench's features and their parts.
std::string FeatureId(const char* feature);  // "org.zelklite/bench/UvLamp/v1"
std::string ParameterId(const char* feature, const char* command, const char* parameter);
std::string ErrorId(const char* feature, const char* error);

}  // namespace SilaErrors
