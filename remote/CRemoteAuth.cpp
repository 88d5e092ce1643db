/*
 * Admits or refuses a call by its "authorization" metadata: CRemoteToken::Admits must accept the
 * value, or the call ends here. The line on stderr gives the call's path and whether the token was
 * absent or wrong, not the token itself.
 */
#include "remote/CRemoteAuth.h"

#include <cstdio>

grpc::Status CRemoteAuth::Process(const InputMetadata& metadata, grpc::AuthContext*,
                                  OutputMetadata* consumed, OutputMetadata*) {
    const auto found = metadata.find("authorization");
    if (found != metadata.end() &&
        token.Admits(std::string_view(found->second.data(), found->second.size()))) {
        // Metadata listed as consumed is taken out of what the handlers see.
        consumed->insert({std::string(found->first.data(), found->first.size()),
                          std::string(found->second.data(), found->second.size())});
        return grpc::Status::OK;
    }
    const auto path = metadata.find(":path");
    std::fprintf(stderr, "zelk-lite: remote: a call to %s with %s token refused\n",
                 path != metadata.end()
                     ? std::string(path->second.data(), path->second.size()).c_str()
                     : "the server",
                 found == metadata.end() ? "no" : "a wrong");
    return {grpc::StatusCode::UNAUTHENTICATED, "The bench's token is missing or wrong."};
}
