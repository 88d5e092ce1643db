#pragma once

#include <QString>
#include <optional>
#include <string>

// The server's certificate and key. The lab's own pair from ZELK_REMOTE_CERT and
// ZELK_REMOTE_KEY when both are set; otherwise a self-signed pair made at the first start
// in the remote state folder (the key 0600) and kept, so a client that pinned the
// certificate goes on trusting the bench. The self-signed certificate carries the server's
// UUID, as SiLA clients look for it there, and names localhost and host.
class CRemoteTls {
public:
    struct Pair {
        std::string certPem;
        std::string keyPem;
        bool selfSigned = false;
    };

    // folder: where a self-signed pair lives; host: the address the server listens on.
    static std::optional<Pair> Load(const QString& folder, const std::string& serverUuid,
                                    const std::string& host, QString* why);
    // Whether the certificate names host (a name or an address) among its names.
    static bool Names(const std::string& certPem, const std::string& host);
    // A new self-signed pair, in PEM.
    static std::optional<Pair> MakeSelfSigned(const std::string& serverUuid,
                                              const std::string& host, QString* why);
};
