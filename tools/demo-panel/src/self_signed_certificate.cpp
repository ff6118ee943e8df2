/*
 * Makes a P-256 key and a certificate signed with that same key, keeps both in memory and exports
 * the certificate as PEM. generate() has to succeed before the accessors are of use; until it is
 * called they return null and pem() returns empty text. Each call replaces both objects, so raw
 * pointers taken earlier must not be used after it.
 */
#include "self_signed_certificate.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace corvel::demo {
namespace {

constexpr long kValidSeconds = 30L * 86400;

bool addExtension(X509* certificate, int nid, const char* value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (!extension)
        return false;
    const bool added = X509_add_ext(certificate, extension, -1) == 1;
    // X509_add_ext stores a copy, so the extension is freed here whether or not it was added.
    X509_EXTENSION_free(extension);
    return added;
}

} // namespace

void SelfSignedCertificate::Free::operator()(X509* certificate) const
{
    X509_free(certificate);
}

void SelfSignedCertificate::Free::operator()(EVP_PKEY* key) const
{
    EVP_PKEY_free(key);
}

std::string SelfSignedCertificate::generate()
{
    m_key.reset(EVP_EC_gen("P-256"));
    m_certificate.reset(X509_new());
    X509* certificate = m_certificate.get();
    if (!m_key || !certificate)
        return "cannot make a key";
    // The version field counts from zero: 2 means X.509 v3, which extensions require.
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
    // Starting an hour in the past tolerates a peer whose clock runs slightly behind.
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), kValidSeconds);
    X509_set_pubkey(certificate, m_key.get());
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(certificate, name);
    // Clients check an IP address against the subject alternative name. The signature covers all
    // fields, so signing must come last.
    if (!addExtension(certificate, NID_subject_alt_name, "IP:127.0.0.1") ||
        !X509_sign(certificate, m_key.get(), EVP_sha256()))
        return "cannot sign the certificate";
    return {};
}

std::string SelfSignedCertificate::pem() const
{
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    if (!bio || !m_certificate || PEM_write_bio_X509(bio.get(), m_certificate.get()) != 1)
        return {};
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    // The bytes belong to the BIO, so they are copied before it is freed on return.
    return std::string(data, static_cast<size_t>(size));
}

} // namespace corvel::demo
