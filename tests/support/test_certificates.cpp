// The test CA and the server certificates, made with libcrypto at run time: no key is kept
// in the repository.
#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "http_server.h"
#include "world_fixture.h"

namespace ruvo::test {

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

Key new_key() {
  Key key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  if (!key) throw std::runtime_error("EVP_EC_gen failed");
  return key;
}

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) throw std::runtime_error("X509V3_EXT_conf_nid failed");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// Both halves of the certificate's P-256 signature take their full 32 bytes.
bool halves_whole(const X509* cert) {
  const ASN1_BIT_STRING* signature = nullptr;
  X509_get0_signature(&signature, nullptr, cert);
  const unsigned char* der = signature->data;
  ECDSA_SIG* parsed = d2i_ECDSA_SIG(nullptr, &der, signature->length);
  if (parsed == nullptr) throw std::runtime_error("d2i_ECDSA_SIG failed");
  const bool whole =
      BN_num_bytes(ECDSA_SIG_get0_r(parsed)) == 32 && BN_num_bytes(ECDSA_SIG_get0_s(parsed)) == 32;
  ECDSA_SIG_free(parsed);
  return whole;
}

// A certificate for `subject_key`, signed by `issuer_key` (itself when `issuer` is null).
Cert make_cert(EVP_PKEY* subject_key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key,
               bool is_ca, long serial) {
  Cert cert(X509_new(), &X509_free);
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
  X509_set_pubkey(cert.get(), subject_key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  if (is_ca) {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
  } else {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    // curl's Schannel back end (7.88, the Windows build's) checks an address against the DNS
    // names alone, so 127.0.0.1 is one of them too; OpenSSL checks it against the IP entry.
    add_extension(cert.get(), signer, NID_subject_alt_name,
                  "IP:127.0.0.1,IP:::1,DNS:localhost,DNS:127.0.0.1");
  }
  // Wine's certificate check reads an ECDSA signature's two halves at their encoded lengths,
  // so a half that starts with a zero byte (one signature in about 128) fails under wine
  // while Windows and OpenSSL accept it: sign again until both halves are whole.
  while (true) {
    if (X509_sign(cert.get(), issuer_key, EVP_sha256()) == 0) {
      throw std::runtime_error("X509_sign failed");
    }
    if (halves_whole(cert.get())) return cert;
  }
}

void write_pem(const std::string& path, X509* cert, EVP_PKEY* key) {
  FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) throw std::runtime_error("cannot write " + path);
  const bool ok = cert != nullptr
                      ? PEM_write_X509(file, cert) == 1
                      : PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  std::fclose(file);
  if (!ok) throw std::runtime_error("PEM write failed for " + path);
}

TestCertificates make_certificates() {
  std::string folder = (std::filesystem::temp_directory_path() / "ruvo-test-ca-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  static std::string made;
  made = folder;
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(made, ec);
  });
  TestCertificates out;
  out.ca_file = folder + "/ca.pem";
  out.cert_file = folder + "/server.pem";
  out.key_file = folder + "/server.key";
  out.untrusted_cert_file = folder + "/untrusted.pem";
  out.untrusted_key_file = folder + "/untrusted.key";

  const Key ca_key = new_key();
  const Cert ca = make_cert(ca_key.get(), "RUVO test CA", nullptr, ca_key.get(), true, 1);
  const Key server_key = new_key();
  const Cert server = make_cert(server_key.get(), "127.0.0.1", ca.get(), ca_key.get(), false, 2);
  const Key stray_key = new_key();
  const Cert stray = make_cert(stray_key.get(), "127.0.0.1", nullptr, stray_key.get(), false, 3);

  write_pem(out.ca_file, ca.get(), nullptr);
  write_pem(out.cert_file, server.get(), nullptr);
  write_pem(out.key_file, nullptr, server_key.get());
  write_pem(out.untrusted_cert_file, stray.get(), nullptr);
  write_pem(out.untrusted_key_file, nullptr, stray_key.get());
  return out;
}

}  // namespace

const TestCertificates& test_certificates() {
  static const TestCertificates certificates = make_certificates();
  return certificates;
}

void trust_test_ca(TempWorld& world) {
  world.set_env("RUVO_TEST_CA_FILE", test_certificates().ca_file);
  for (const char* name : {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy", "HTTP_PROXY",
                           "http_proxy", "NO_PROXY", "no_proxy"}) {
    world.set_env(name, std::nullopt);
  }
}

}  // namespace ruvo::test
