/*
 * Supplies the certificate and key the server presents, as PEM text. Load prefers the pair named
 * in the environment, then the pair kept in the folder, and calls MakeSelfSigned when a kept file
 * is absent or Names finds that the certificate does not cover the host. Private files are read
 * and written through CRemoteToken, which enforces their permissions. Failures come back as an
 * empty optional with the reason in why.
 */
#include "remote/CRemoteTls.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <QFile>
#include <QFileInfo>
#include <functional>
#include <memory>

#include "platform/CBenchConfig.h"
#include "remote/CRemoteToken.h"

namespace {

// Makes an OpenSSL free function part of the pointer's type, so the early returns below release
// what was made so far.
template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using Extension = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;

// The SiLA consortium's number under the private enterprises arc: a self-signed
// certificate names its server's UUID under it.
constexpr const char* kServerUuidOid = "1.3.6.1.4.1.58583";

// Runs write against a memory BIO and copies the text out, because the buffer belongs to the BIO
// and goes with it on return. An empty string means failure; the writers report success as 1.
std::string PemOf(const std::function<int(BIO*)>& write) {
    const Bio bio(BIO_new(BIO_s_mem()));
    if (!bio || write(bio.get()) != 1) {
        return {};
    }
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

// The certificate is passed as both issuer and subject because it signs itself. The value uses
// OpenSSL's configuration syntax, such as "critical,CA:FALSE", and -1 appends the extension after
// those already there.
bool AddExtension(X509* cert, int nid, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
    const Extension ext(X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()));
    return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

}  // namespace

// A certificate that cannot be parsed names nothing, even for a wildcard host, so Load replaces a
// damaged kept one.
bool CRemoteTls::Names(const std::string& certPem, const std::string& host) {
    const Bio bio(BIO_new_mem_buf(certPem.data(), static_cast<int>(certPem.size())));
    const Cert cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!cert) {
        return false;
    }
    // A wildcard address is reached by a client through one of the machine's own.
    if (host.empty() || host == "0.0.0.0" || host == "::") {
        return true;
    }
    // Only the parse result matters here; the IPv6 structure is large enough to receive an address
    // of either family.
    in6_addr any{};
    const bool numeric =
        inet_pton(AF_INET, host.c_str(), &any) == 1 || inet_pton(AF_INET6, host.c_str(), &any) == 1;
    // Addresses and DNS names are different kinds of entry in a certificate, so a numeric host has
    // to be checked as an address.
    return numeric ? X509_check_ip_asc(cert.get(), host.c_str(), 0) == 1
                   : X509_check_host(cert.get(), host.data(), host.size(), 0, nullptr) == 1;
}

// Builds the certificate in memory and writes no file; Load stores the result. The fields and
// extensions must all be in place before X509_sign, since the signature covers them.
std::optional<CRemoteTls::Pair> CRemoteTls::MakeSelfSigned(const std::string& serverUuid,
                                                           const std::string& host, QString* why) {
    const Key key(EVP_EC_gen("P-256"));
    const Cert cert(X509_new());
    if (!key || !cert) {
        *why = QStringLiteral("OpenSSL could not make a key");
        return std::nullopt;
    }
    // The field counts from zero, so 2 means X.509 version 3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof serial) != 1) {
        *why = QStringLiteral("OpenSSL has no random bytes");
        return std::nullopt;
    }
    // Clearing the top bit keeps the serial a positive number within 16 bytes: a first byte of
    // 0xFF becomes 0x7F, where DER would otherwise need a leading zero byte.
    serial[0] &= 0x7F;
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get()));
    BN_free(number);
    // Valid from an hour ago, so a client whose clock runs somewhat behind the bench's does not
    // refuse a fresh certificate.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    // Ten years: a bench outlives most certificates, and a lapsed one stops the lab.
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 10L * 365 * 24 * 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>("SiLA2"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>("ZELK Lite"), -1, -1, 0);
    // Issuer and subject are the same name, as a self-signed certificate requires.
    X509_set_issuer_name(cert.get(), name);

    std::string names = "DNS:localhost,IP:127.0.0.1,IP:::1";
    if (!host.empty() && host != "127.0.0.1" && host != "::1" && host != "localhost" &&
        host != "0.0.0.0" && host != "::") {
        in6_addr any{};
        const bool numeric = inet_pton(AF_INET, host.c_str(), &any) == 1 ||
                             inet_pton(AF_INET6, host.c_str(), &any) == 1;
        names += (numeric ? ",IP:" : ",DNS:") + host;
    }
    bool ok = AddExtension(cert.get(), NID_subject_alt_name, names) &&
              AddExtension(cert.get(), NID_basic_constraints, "critical,CA:FALSE") &&
              AddExtension(cert.get(), NID_ext_key_usage, "serverAuth");
    // The UUID as its ASCII text, as clients read it back.
    ASN1_OBJECT* oid = OBJ_txt2obj(kServerUuidOid, 1);
    ASN1_OCTET_STRING* uuid = ASN1_OCTET_STRING_new();
    ASN1_OCTET_STRING_set(uuid, reinterpret_cast<const unsigned char*>(serverUuid.data()),
                          static_cast<int>(serverUuid.size()));
    // The 0 marks the extension as not critical, so a client that does not know this identifier
    // can still accept the certificate. The extension keeps its own copies of the identifier and
    // the text, which is why both are freed below.
    const Extension uuidExt(X509_EXTENSION_create_by_OBJ(nullptr, oid, 0, uuid));
    ok = ok && uuidExt && X509_add_ext(cert.get(), uuidExt.get(), -1) == 1;
    ASN1_OCTET_STRING_free(uuid);
    ASN1_OBJECT_free(oid);
    // X509_sign returns the signature's size, so 0 is its failure value.
    if (!ok || X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) {
        *why = QStringLiteral("OpenSSL could not make the certificate");
        return std::nullopt;
    }
    Pair pair;
    pair.selfSigned = true;
    pair.certPem = PemOf([&](BIO* bio) { return PEM_write_bio_X509(bio, cert.get()); });
    // No cipher or passphrase is given, so the key's PEM is unencrypted and its protection rests
    // on the file mode WritePrivate sets.
    pair.keyPem = PemOf([&](BIO* bio) {
        return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
    if (pair.certPem.empty() || pair.keyPem.empty()) {
        *why = QStringLiteral("OpenSSL could not write the certificate");
        return std::nullopt;
    }
    return pair;
}

// Expects why to be empty on entry, since the kept-pair branch tests it to see whether a reason
// has already been given.
std::optional<CRemoteTls::Pair> CRemoteTls::Load(const QString& folder,
                                                 const std::string& serverUuid,
                                                 const std::string& host, QString* why) {
    const QString certVar = qEnvironmentVariable(CBenchConfig::kRemoteCertVariable);
    const QString keyVar = qEnvironmentVariable(CBenchConfig::kRemoteKeyVariable);
    // One variable alone is an error rather than a reason to fall back, so a half-made setting
    // does not quietly put a self-signed certificate in place of the lab's.
    if (!certVar.isEmpty() || !keyVar.isEmpty()) {
        if (certVar.isEmpty() || keyVar.isEmpty()) {
            *why = QStringLiteral("ZELK_REMOTE_CERT and ZELK_REMOTE_KEY go together");
            return std::nullopt;
        }
        QFile certFile(certVar);
        if (!certFile.open(QIODevice::ReadOnly)) {
            *why = QStringLiteral("cannot read %1").arg(certVar);
            return std::nullopt;
        }
        // The lab's key must meet the same rules as the bench's own: a regular file, not a
        // symbolic link, at most 64 KB, with no permissions for group or others.
        const std::optional<QByteArray> key = CRemoteToken::ReadPrivate(keyVar, why);
        if (!key) {
            return std::nullopt;
        }
        return Pair{certFile.read(1024 * 1024).toStdString(), key->toStdString(), false};
    }
    const QString certPath = folder + QStringLiteral("/cert.pem");
    const QString keyPath = folder + QStringLiteral("/key.pem");
    if (QFileInfo::exists(certPath) && QFileInfo::exists(keyPath)) {
        QFile certFile(certPath);
        const std::optional<QByteArray> key = CRemoteToken::ReadPrivate(keyPath, why);
        if (!key || !certFile.open(QIODevice::ReadOnly)) {
            // ReadPrivate gives its own reason when the key fails, so an empty why means the
            // certificate could not be opened.
            if (why->isEmpty()) {
                *why = QStringLiteral("cannot read %1").arg(certPath);
            }
            return std::nullopt;
        }
        Pair kept{certFile.read(1024 * 1024).toStdString(), key->toStdString(), true};
        // A bench moved to another address gets a certificate that names it; clients
        // trust the new one as they trusted the first.
        if (Names(kept.certPem, host)) {
            return kept;
        }
    }
    // Reached when either file is missing or the kept certificate does not name the host. Key and
    // certificate are both replaced, because a certificate fits only the key it was made from.
    std::optional<Pair> made = MakeSelfSigned(serverUuid, host, why);
    if (!made ||
        !CRemoteToken::WritePrivate(keyPath, QByteArray::fromStdString(made->keyPem), why) ||
        !CRemoteToken::WritePrivate(certPath, QByteArray::fromStdString(made->certPem), why)) {
        return std::nullopt;
    }
    // The certificate is public: clients copy it to trust the bench.
    QFile::setPermissions(
        certPath, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    return made;
}
