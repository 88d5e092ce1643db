/*
 * Answers a client's questions about the server itself: its identity, its name and the features it
 * offers. The constructor settles the UUID and the name from files in the state folder, or makes
 * new ones, and the getters then answer from memory. Only SetServerName changes anything
 * afterwards, first in memory and then on disk. The feature list and the feature lookup both build
 * their identifiers from FeatureDefinitions::All(), so they agree.
 */
#include "remote/CSilaServiceService.h"

#include <QFile>
#include <QSysInfo>
#include <QUuid>

#include "remote/CRemoteToken.h"
#include "remote/FeatureDefinitions.h"
#include "remote/SilaErrors.h"

namespace {
// Applies both to a name read from disk and to one a client sends, so SetServerName does not
// accept a name that the next start would reject for its length.
constexpr std::size_t kLongestName = 255;

// Reads a small kept value. A file that cannot be opened gives the same empty string as a blank
// one, so callers need a single check for both. At most 4096 bytes are read, however large the
// file is.
std::string Kept(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    // Trimming takes off the newline that Keep appends; without it the text would not come back as
    // it was given.
    return QString::fromUtf8(file.read(4096)).trimmed().toStdString();
}

// An empty path means there is no state folder and nothing is written. A failed write is reported
// on stderr and not to the caller, which carries on with the value in memory.
void Keep(const QString& path, const std::string& text) {
    QString why;
    if (!path.isEmpty() &&
        !CRemoteToken::WritePrivate(path, QByteArray::fromStdString(text + "\n"), &why)) {
        fprintf(stderr, "zelk-lite: remote: %s\n", qPrintable(why));
    }
}
}  // namespace

CSilaServiceService::CSilaServiceService(const QString& stateFolder) : folder(stateFolder) {
    // Without a folder the path must stay empty: appending to an empty string would give "/uuid",
    // a file in the root directory.
    const QString uuidPath = folder.isEmpty() ? QString() : folder + QStringLiteral("/uuid");
    uuid = folder.isEmpty() ? std::string() : Kept(uuidPath);
    // Text that does not parse as a UUID gives the null UUID, so a missing, blank or damaged file
    // all lead here. The new UUID is written at once, so the next start finds it.
    if (QUuid::fromString(QString::fromStdString(uuid)).isNull()) {
        uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
        Keep(uuidPath, uuid);
    }
    // The name file is only read here. The fallback below is not saved, so it follows the host
    // name from start to start until a client sets a name.
    name = folder.isEmpty() ? std::string() : Kept(folder + QStringLiteral("/name"));
    if (name.empty() || name.size() > kLongestName) {
        name = "ZELK Lite on " + QSysInfo::machineHostName().toStdString();
        // The min keeps resize from growing the string: a 20 byte name stays at 20, where a plain
        // resize to 255 would pad it with null characters. A 300 byte name is cut to 255.
        name.resize(std::min(name.size(), kLongestName));
    }
}

// Returns a copy made under the lock, because SetServerName may replace the string from another
// thread once the lock is gone.
std::string CSilaServiceService::Name() {
    const std::lock_guard guard(mutex);
    return name;
}

// Finds the definition by its fully qualified identifier. When nothing matches, the form of the
// request picks the error: "UvLamp" has no slash and is a validation error, while an identifier
// with a slash names a feature this server lacks.
grpc::Status CSilaServiceService::GetFeatureDefinition(
    grpc::ServerContext*, const silapb::GetFeatureDefinition_Parameters* request,
    silapb::GetFeatureDefinition_Responses* response) {
    const std::string& asked = request->featureidentifier().value();
    for (const FeatureDefinitions::Entry& entry : FeatureDefinitions::All()) {
        // The identifier is a string_view, which need not end in a null, so it is copied into a
        // string before c_str() is taken.
        if (SilaErrors::FeatureId(std::string(entry.identifier).c_str()) == asked) {
            response->mutable_featuredefinition()->set_value(std::string(entry.text));
            return grpc::Status::OK;
        }
    }
    if (asked.find('/') == std::string::npos) {
        return SilaErrors::Validation(
            SilaErrors::ParameterId("SiLAService", "GetFeatureDefinition", "FeatureIdentifier"),
            "Not a fully qualified feature identifier.");
    }
    return SilaErrors::Defined(SilaErrors::ErrorId("SiLAService", "UnimplementedFeature"),
                               "This server has no feature " + asked + ".");
}

grpc::Status CSilaServiceService::SetServerName(grpc::ServerContext*,
                                                const silapb::SetServerName_Parameters* request,
                                                silapb::SetServerName_Responses*) {
    const std::string& next = request->servername().value();
    if (next.empty() || next.size() > kLongestName) {
        return SilaErrors::Validation(
            SilaErrors::ParameterId("SiLAService", "SetServerName", "ServerName"),
            "The name is 1 to 255 characters.");
    }
    {
        // The lock covers the assignment alone, so a slow disk in Keep does not hold up callers of
        // Name().
        const std::lock_guard guard(mutex);
        name = next;
    }
    Keep(folder.isEmpty() ? QString() : folder + QStringLiteral("/name"), next);
    return grpc::Status::OK;
}

grpc::Status CSilaServiceService::Get_ServerName(grpc::ServerContext*,
                                                 const silapb::Get_ServerName_Parameters*,
                                                 silapb::Get_ServerName_Responses* response) {
    response->mutable_servername()->set_value(Name());
    return grpc::Status::OK;
}

grpc::Status CSilaServiceService::Get_ServerType(grpc::ServerContext*,
                                                 const silapb::Get_ServerType_Parameters*,
                                                 silapb::Get_ServerType_Responses* response) {
    response->mutable_servertype()->set_value("ZELKLite");
    return grpc::Status::OK;
}

grpc::Status CSilaServiceService::Get_ServerUUID(grpc::ServerContext*,
                                                 const silapb::Get_ServerUUID_Parameters*,
                                                 silapb::Get_ServerUUID_Responses* response) {
    // Read without the lock, as uuid does not change after the constructor.
    response->mutable_serveruuid()->set_value(uuid);
    return grpc::Status::OK;
}

grpc::Status CSilaServiceService::Get_ServerDescription(
    grpc::ServerContext*, const silapb::Get_ServerDescription_Parameters*,
    silapb::Get_ServerDescription_Responses* response) {
    response->mutable_serverdescription()->set_value(
        "A UV-patterning bench: UV lamp and shutter, 32 valves, pressure controller and "
        "sequence runner, driven by ZELK Lite.");
    return grpc::Status::OK;
}

grpc::Status CSilaServiceService::Get_ServerVersion(grpc::ServerContext*,
                                                    const silapb::Get_ServerVersion_Parameters*,
                                                    silapb::Get_ServerVersion_Responses* response) {
    response->mutable_serverversion()->set_value(ZELK_VERSION);
    return grpc::Status::OK;
}

grpc::Status CSilaServiceService::Get_ServerVendorURL(
    grpc::ServerContext*, const silapb::Get_ServerVendorURL_Parameters*,
    silapb::Get_ServerVendorURL_Responses* response) {
    response->mutable_servervendorurl()->set_value(ZELK_VENDOR_URL);
    return grpc::Status::OK;
}

// Lists the identifiers in the exact form GetFeatureDefinition compares with, so a client can pass
// each one back to fetch its text.
grpc::Status CSilaServiceService::Get_ImplementedFeatures(
    grpc::ServerContext*, const silapb::Get_ImplementedFeatures_Parameters*,
    silapb::Get_ImplementedFeatures_Responses* response) {
    for (const FeatureDefinitions::Entry& entry : FeatureDefinitions::All()) {
        response->add_implementedfeatures()->set_value(
            SilaErrors::FeatureId(std::string(entry.identifier).c_str()));
    }
    return grpc::Status::OK;
}
