/*
 * Declares the service that tells a client which server it has reached. The UUID is fixed once the
 * constructor ends, while the name can change during a call, so the two are read differently: one
 * by reference, the other as a copy under a mutex. The folder given at construction decides
 * whether either outlives the process.
 */
#pragma once

#include <QString>
#include <mutex>
#include <string>

#include "SiLAService.grpc.pb.h"

// What the server says of itself. The UUID and the name the lab gave it are kept in the
// remote state folder, so the bench is the same server from one start to the next.
namespace silapb = sila2::org::silastandard::core::silaservice::v1;

class CSilaServiceService
    : public sila2::org::silastandard::core::silaservice::v1::SiLAService::Service {
public:
    // folder: the remote state folder ("" keeps nothing).
    explicit CSilaServiceService(const QString& folder);
    // The reference is good for as long as the service lives, and needs no lock because only the
    // constructor writes the UUID.
    const std::string& Uuid() const { return uuid; }
    // Takes the mutex, so it must not be called by code that already holds it.
    std::string Name();

    grpc::Status GetFeatureDefinition(grpc::ServerContext* context,
                                      const silapb::GetFeatureDefinition_Parameters* request,
                                      silapb::GetFeatureDefinition_Responses* response) override;
    // Refuses an empty or too long name and leaves the old one in place. An accepted name shows in
    // Get_ServerName straight away.
    grpc::Status SetServerName(grpc::ServerContext* context,
                               const silapb::SetServerName_Parameters* request,
                               silapb::SetServerName_Responses* response) override;
    grpc::Status Get_ServerName(grpc::ServerContext* context,
                                const silapb::Get_ServerName_Parameters* request,
                                silapb::Get_ServerName_Responses* response) override;
    grpc::Status Get_ServerType(grpc::ServerContext* context,
                                const silapb::Get_ServerType_Parameters* request,
                                silapb::Get_ServerType_Responses* response) override;
    grpc::Status Get_ServerUUID(grpc::ServerContext* context,
                                const silapb::Get_ServerUUID_Parameters* request,
                                silapb::Get_ServerUUID_Responses* response) override;
    grpc::Status Get_ServerDescription(grpc::ServerContext* context,
                                       const silapb::Get_ServerDescription_Parameters* request,
                                       silapb::Get_ServerDescription_Responses* response) override;
    grpc::Status Get_ServerVersion(grpc::ServerContext* context,
                                   const silapb::Get_ServerVersion_Parameters* request,
                                   silapb::Get_ServerVersion_Responses* response) override;
    grpc::Status Get_ServerVendorURL(grpc::ServerContext* context,
                                     const silapb::Get_ServerVendorURL_Parameters* request,
                                     silapb::Get_ServerVendorURL_Responses* response) override;
    grpc::Status Get_ImplementedFeatures(
        grpc::ServerContext* context, const silapb::Get_ImplementedFeatures_Parameters* request,
        silapb::Get_ImplementedFeatures_Responses* response) override;

private:
    // Declared before uuid and name, whose values the constructor works out from it.
    const QString folder;
    std::string uuid;
    // Guards name, which calls on different threads may read and replace at once. The constructor
    // works without it.
    std::mutex mutex;
    std::string name;
};
