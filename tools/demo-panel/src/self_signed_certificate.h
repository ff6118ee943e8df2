#pragma once

#include <memory>
#include <string>

typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

namespace corvel::demo {

// A throw-away certificate for 127.0.0.1, made at start-up. No client
// trusts it, which is the point: the TLS host shows that a client refuses
// a certificate it cannot verify.
class SelfSignedCertificate
{
public:
    // Empty text on success, else what OpenSSL refused.
    std::string generate();

    X509* certificate() const { return m_certificate.get(); }
    EVP_PKEY* key() const { return m_key.get(); }
    std::string pem() const;

private:
    struct Free
    {
        void operator()(X509* certificate) const;
        void operator()(EVP_PKEY* key) const;
    };
    std::unique_ptr<X509, Free> m_certificate;
    std::unique_ptr<EVP_PKEY, Free> m_key;
};

} // namespace corvel::demo
