/*
 * Announces the bench's service on the local network through Avahi, whose callbacks run on its own
 * poll thread. The constructor makes the poll and the client, then starts the thread. Once the
 * client reports a running daemon, OnClient calls Publish, which builds the TXT record and commits
 * the entry group. If the poll or the client cannot be made, the constructor prints a line and
 * returns, and the destructor frees whichever parts exist.
 */
#include "remote/CRemoteAnnounce.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/error.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>

#include <cstdio>

CRemoteAnnounce::CRemoteAnnounce(std::string serverName, std::string serverUuid, int listenPort,
                                 std::string pem)
    : name(std::move(serverName)),
      uuid(std::move(serverUuid)),
      port(listenPort),
      certPem(std::move(pem)) {
    poll = avahi_threaded_poll_new();
    if (poll == nullptr) {
        std::fprintf(stderr,
                     "zelk-lite: remote: Avahi is not at hand; the bench is not announced\n");
        return;
    }
    int error = 0;
    // NO_FAIL lets the client exist while the daemon is down and report RUNNING when it appears.
    // The callback can run inside this very call, before the member client is set, so OnClient and
    // Publish use the pointer they are given.
    client = avahi_client_new(
        avahi_threaded_poll_get(poll), AVAHI_CLIENT_NO_FAIL,
        [](AvahiClient* c, AvahiClientState state, void* self) {
            OnClient(c, static_cast<int>(state), self);
        },
        this, &error);
    if (client == nullptr) {
        std::fprintf(stderr,
                     "zelk-lite: remote: no Avahi daemon (%s); the bench is not announced\n",
                     avahi_strerror(error));
        return;
    }
    // Started last, so the poll thread runs no callback while the constructor is still setting
    // members.
    avahi_threaded_poll_start(poll);
}

CRemoteAnnounce::~CRemoteAnnounce() {
    // The thread stops first, so no callback touches the client or this object while they go; the
    // client is freed before the poll it hangs on.
    if (poll != nullptr) {
        avahi_threaded_poll_stop(poll);
    }
    if (client != nullptr) {
        avahi_client_free(client);  // its groups with it
    }
    if (poll != nullptr) {
        avahi_threaded_poll_free(poll);
    }
}

void CRemoteAnnounce::OnClient(AvahiClient* c, int state, void* self) {
    auto* announce = static_cast<CRemoteAnnounce*>(self);
    if (state == AVAHI_CLIENT_S_RUNNING) {
        announce->Publish(c);
    } else if (state == AVAHI_CLIENT_FAILURE) {
        std::fprintf(stderr, "zelk-lite: remote: the Avahi daemon went away: %s\n",
                     avahi_strerror(avahi_client_errno(c)));
    }
}

void CRemoteAnnounce::Publish(AvahiClient* c) {
    if (group == nullptr) {
        group = avahi_entry_group_new(c, nullptr, nullptr);
        if (group == nullptr) {
            return;
        }
    }
    AvahiStringList* txt = nullptr;
    txt = avahi_string_list_add_pair(txt, "version", "1.0");
    txt = avahi_string_list_add_pair(txt, "server_name", name.c_str());
    txt = avahi_string_list_add_pair(txt, "description", "ZELK Lite UV-patterning bench");
    // A TXT string holds 255 bytes at most; the certificate goes in lines of its PEM.
    std::size_t start = 0;
    // One key for each PEM line: the first is ca0, the next ca1. A last line without a newline
    // runs to the end of the text, then start passes the size and the loop ends. An empty certPem
    // adds no key.
    int index = 0;
    while (start < certPem.size()) {
        std::size_t end = certPem.find('\n', start);
        if (end == std::string::npos) {
            end = certPem.size();
        }
        const std::string key = "ca" + std::to_string(index++);
        txt = avahi_string_list_add_pair(txt, key.c_str(),
                                         certPem.substr(start, end - start).c_str());
        start = end + 1;
    }
    const int added = avahi_entry_group_add_service_strlst(
        group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, static_cast<AvahiPublishFlags>(0), uuid.c_str(),
        "_sila._tcp", nullptr, nullptr, static_cast<uint16_t>(port), txt);
    avahi_string_list_free(txt);
    if (added < 0 || avahi_entry_group_commit(group) < 0) {
        std::fprintf(stderr, "zelk-lite: remote: Avahi did not take the announcement: %s\n",
                     avahi_strerror(avahi_client_errno(c)));
    }
}
