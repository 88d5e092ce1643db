#pragma once

#include <string>

struct AvahiClient;
struct AvahiEntryGroup;
struct AvahiThreadedPoll;

// The bench announced as a SiLA server (_sila._tcp, named by its UUID) for the lab's
// discovery, with its name and its certificate in the TXT record (ca0, ca1, ...), as SiLA
// clients read them. No Avahi daemon is a line on stderr, not a failure.
class CRemoteAnnounce {
public:
    CRemoteAnnounce(std::string name, std::string uuid, int port, std::string certPem);
    ~CRemoteAnnounce();
    CRemoteAnnounce(const CRemoteAnnounce&) = delete;
    CRemoteAnnounce& operator=(const CRemoteAnnounce&) = delete;

private:
    static void OnClient(AvahiClient* client, int state, void* self);
    void Publish(AvahiClient* client);

    const std::string name;
    const std::string uuid;
    const int port;
    const std::string certPem;
    AvahiThreadedPoll* poll = nullptr;
    AvahiClient* client = nullptr;
    AvahiEntryGroup* group = nullptr;
};
