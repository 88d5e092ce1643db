#pragma once

#include <grpcpp/grpcpp.h>
#include <grpcpp/security/auth_metadata_processor.h>

#include "remote/CRemoteToken.h"

// The token check on every call, before any handler runs: a call without the bench's
// token ends UNAUTHENTICATED with one line on stderr, and reaches nothing else.
class CRemoteAuth : public grpc::AuthMetadataProcessor {
public:
    explicit CRemoteAuth(CRemoteToken token) : token(std::move(token)) {}

    bool IsBlocking() const override { return false; }
    grpc::Status Process(const InputMetadata& metadata, grpc::AuthContext* context,
                         OutputMetadata* consumed, OutputMetadata* response) override;

private:
    const CRemoteToken token;
};
