#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#include <string>
#include <string_view>

// The token a remote client shows in every call ("authorization: Bearer <token>"), kept
// in a file only the bench's user can read, in the remote state folder. The operator hands
// it to the lab's scheduler with `zelk-lite --remote-token`.
class CRemoteToken {
public:
    // $XDG_STATE_HOME/zelk-lite/remote (~/.local/state/zelk-lite/remote); "" without a home.
    static QString Folder();
    static QString TokenPath() { return Folder() + QStringLiteral("/token"); }

    // The token in path, made first (or made anew when renew) as 32 random bytes in hex;
    // none, with why, when the file cannot be read or written or is open to others.
    static std::optional<std::string> Ensure(const QString& path, bool renew, QString* why);

    // A file only its owner may read and write, written whole or not at all (0700 folder).
    static bool WritePrivate(const QString& path, const QByteArray& bytes, QString* why);
    // A file of a few kilobytes at most, refused when others may read it.
    static std::optional<QByteArray> ReadPrivate(const QString& path, QString* why);

    explicit CRemoteToken(std::string token) : token(std::move(token)) {}
    // The value of an authorization header: "Bearer " and the token, compared in a time
    // that tells a guesser nothing.
    bool Admits(std::string_view header) const;

private:
    std::string token;
};
