/*
 * Makes a throwaway key and certificate in memory with OpenSSL, hands them to Qt as PEM text and
 * starts a TLS listener with them on a loopback port the system picks. The TLS configuration is
 * set before listening starts. If the certificate can't be made, the constructor returns before
 * listening, and isListening reports false.
 */
#include "self_signed_tls_server.h"

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <memory>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace {

// The freeing function is part of the type, so every early return releases the handles.
template <typename T, void (*Free)(T*)>
using OsslPtr = std::unique_ptr<T, decltype([](T* p) { Free(p); })>;

// The pointer leads into the BIO's own buffer; QByteArray copies the bytes, so the result outlives
// the BIO.
QByteArray pemOf(BIO* bio)
{
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return QByteArray(data, size);
}

// A P-256 key and a one-day certificate for CN=127.0.0.1 signed by itself.
bool makeSelfSigned(QByteArray* certPem, QByteArray* keyPem)
{
    OsslPtr<EVP_PKEY, EVP_PKEY_free> key(EVP_EC_gen("P-256"));
    OsslPtr<X509, X509_free> cert(X509_new());
    if (!key || !cert)
        return false;
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    // Starting a minute in the past makes the certificate valid from its first use.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    // The issuer equals the subject. Signing comes last because the signature covers the fields
    // set above.
    X509_set_issuer_name(cert.get(), name);
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0)
        return false;

    OsslPtr<BIO, BIO_free_all> certBio(BIO_new(BIO_s_mem()));
    OsslPtr<BIO, BIO_free_all> keyBio(BIO_new(BIO_s_mem()));
    if (!PEM_write_bio_X509(certBio.get(), cert.get()) ||
        !PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr))
        return false;
    *certPem = pemOf(certBio.get());
    *keyPem = pemOf(keyBio.get());
    return true;
}

} // namespace

SelfSignedTlsServer::SelfSignedTlsServer()
{
    QByteArray certPem;
    QByteArray keyPem;
    if (!makeSelfSigned(&certPem, &keyPem))
        return;
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(QSslCertificate(certPem, QSsl::Pem));
    config.setPrivateKey(QSslKey(keyPem, QSsl::Ec, QSsl::Pem));
    m_server.setSslConfiguration(config);
    m_server.listen(QHostAddress::LocalHost, 0);
}
