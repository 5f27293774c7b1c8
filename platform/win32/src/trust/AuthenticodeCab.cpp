// Authenticode verification of a signed cabinet with OpenSSL.
//
// A signed cabinet carries a 20-byte reserved header area (cbCFHeader 20):
// a marker word 0x00100000, then the offset and length of the PKCS#7
// SignedData, which sits at the end of the file. The SignedData's content
// (SpcIndirectDataContent) holds the digest of the cabinet: its bytes 0-3,
// 8-33 and from 56 up to the signature, so that the signature's place and
// size, the set index and the header's size fields stay outside it.
#include "platform/win32/internal/Trust.h"
#include "platform/win32/wintrust.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstring>
#include <memory>

namespace ocq::win32 {

namespace {

// Held as dotted text because Verify compares it with what OBJ_obj2txt writes for the content
// type.
const char kSpcIndirectData[] = "1.3.6.1.4.1.311.2.1.4";
constexpr uint32_t kSignatureMarker = 0x00100000;
// 36 bytes of fixed header, 4 of size fields and 20 reserved make 60. A signature offset below
// this would lie inside the header, and CabinetDigest relies on the offset being above 56.
constexpr size_t kSignedHeaderSize = 60; // fixed header, its size fields, 20 reserved bytes

// Turns an OpenSSL free function into a deleter type, so the pointers below carry no extra data.
// The function must return void, which is why BIO uses BIO_free_all and not BIO_free, which
// returns int. unique_ptr does not call it for null.
template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using Pkcs7Ptr = std::unique_ptr<PKCS7, Deleter<PKCS7, PKCS7_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using StorePtr = std::unique_ptr<X509_STORE, Deleter<X509_STORE, X509_STORE_free>>;
using StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, Deleter<X509_STORE_CTX, X509_STORE_CTX_free>>;
using AlgorPtr = std::unique_ptr<X509_ALGOR, Deleter<X509_ALGOR, X509_ALGOR_free>>;
using OctetPtr = std::unique_ptr<ASN1_OCTET_STRING, Deleter<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;

// Little-endian read without a bounds check: the caller makes sure that at + 3 lies inside the
// string. The uint8_t casts keep a char of 0x80 or more from sign-extending over the other bytes.
// The bytes 00 00 10 00 give 0x10 << 16, which is 0x00100000.
uint32_t U32(const std::string& b, size_t at) {
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
           uint32_t(uint8_t(b[at + 3])) << 24;
}
uint16_t U16(const std::string& b, size_t at) { return uint16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8); }

std::string Der(X509* certificate) {
    // With a null output pointer i2d_X509 allocates the buffer itself, so it has to go back
    // through OPENSSL_free once copied. A failed encoding gives an empty string.
    unsigned char* out = nullptr;
    const int n = i2d_X509(certificate, &out);
    if (n <= 0) return {};
    std::string der(reinterpret_cast<char*>(out), size_t(n));
    OPENSSL_free(out);
    return der;
}

// Reads one DER header: the tag must be a constructed SEQUENCE with a
// definite length inside the bounds.
bool EnterSequence(const unsigned char** p, const unsigned char* end, long* length) {
    int tag = 0, cls = 0;
    const unsigned char* at = *p;
    // ASN1_get_object moves its own cursor past the header and reports an error as 0x80 and an
    // indefinite length as bit 0. The caller's pointer is moved only after the checks pass, so a
    // refused header leaves it where it was.
    const int flags = ASN1_get_object(&at, length, &tag, &cls, long(end - *p));
    if ((flags & 0x80) || !(flags & V_ASN1_CONSTRUCTED) || flags == (V_ASN1_CONSTRUCTED | 1) ||
        tag != V_ASN1_SEQUENCE || cls != V_ASN1_UNIVERSAL || *length > end - at)
        return false;
    *p = at;
    return true;
}

// The SpcIndirectDataContent: the bytes the signature's message digest
// covers (its value without the outer header), and the file digest it holds.
struct IndirectData {
    // Points into the ASN1_STRING that was parsed and owns nothing, so the PKCS7 object must
    // outlive this struct. The two members below are decoded copies of their own.
    const unsigned char* signedBytes = nullptr;
    long signedLength = 0;
    AlgorPtr algorithm;
    OctetPtr digest;
};

// Walks the nested sequences with one cursor, narrowing the end to each sequence's own length, so
// that an inner length cannot reach past the structure that holds it. On false the output may be
// partly filled.
bool ParseIndirectData(const ASN1_STRING* sequence, IndirectData* out) {
    const unsigned char* p = sequence->data;
    const unsigned char* end = p + sequence->length;
    long length = 0;
    if (!EnterSequence(&p, end, &length)) return false;
    // Taken just after the outer tag and length, because a PKCS#7 message digest covers the
    // content's value without that header. Verify later feeds exactly these bytes to PKCS7_verify.
    out->signedBytes = p;
    out->signedLength = length;
    end = p + length;
    // SpcAttributeTypeAndOptionalValue: skipped.
    if (!EnterSequence(&p, end, &length)) return false;
    p += length;
    // DigestInfo.
    if (!EnterSequence(&p, end, &length)) return false;
    const unsigned char* digestEnd = p + length;
    // d2i_X509_ALGOR advances p past what it decoded, so the octet string is read from where the
    // algorithm ended. Swapping the two reads would break the parse.
    out->algorithm.reset(d2i_X509_ALGOR(nullptr, &p, long(digestEnd - p)));
    if (!out->algorithm) return false;
    out->digest.reset(d2i_ASN1_OCTET_STRING(nullptr, &p, long(digestEnd - p)));
    return out->digest != nullptr;
}

// The cabinet's Authenticode digest; false for an algorithm OpenSSL lacks.
bool CabinetDigest(const std::string& file, uint32_t signatureAt, const X509_ALGOR* algorithm,
                   std::string* digest) {
    // The algorithm comes from the signature itself, so the hash size varies with it. The caller
    // compares sizes before bytes.
    const EVP_MD* md = EVP_get_digestbyobj(algorithm->algorithm);
    MdCtxPtr ctx(EVP_MD_CTX_new());
    if (!md || !ctx || !EVP_DigestInit_ex(ctx.get(), md, nullptr)) return false;
    // The three ranges must be hashed in this order, and signatureAt must be at least 56 or the
    // last length wraps around. Verify has already refused offsets below 60. For an offset of 1000
    // the ranges hold 4, 26 and 944 bytes.
    EVP_DigestUpdate(ctx.get(), file.data(), 4);
    EVP_DigestUpdate(ctx.get(), file.data() + 8, 34 - 8);
    EVP_DigestUpdate(ctx.get(), file.data() + 56, signatureAt - 56);
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!EVP_DigestFinal_ex(ctx.get(), out, &size)) return false;
    digest->assign(reinterpret_cast<char*>(out), size);
    return true;
}

// Folds OpenSSL's chain errors into the fewer codes of WinVerifyTrust. A certificate that is not
// yet valid shares the code of an expired one, and a missing issuer counts as an untrusted root.
// Errors not listed become CERT_E_CHAINING.
LONG ChainResult(int error) {
    switch (error) {
    case X509_V_OK: return 0;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID: return CERT_E_EXPIRED;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE: return CERT_E_UNTRUSTEDROOT;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE: return TRUST_E_CERT_SIGNATURE;
    default: return CERT_E_CHAINING;
    }
}

// Builds a store from the given roots alone, so the host's own certificate store plays no part.
// The certificates carried in the signature serve only as untrusted links between the signer and a
// root.
LONG VerifyChain(X509* signer, STACK_OF(X509) * carried, const std::vector<std::string>& rootsDer,
                 int64_t unixTime) {
    // Declared before the context so that it is destroyed after it, since the context refers to
    // the store.
    StorePtr store(X509_STORE_new());
    StoreCtxPtr ctx(X509_STORE_CTX_new());
    if (!store || !ctx) return TRUST_E_FAIL;
    for (const std::string& der : rootsDer) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
        X509Ptr root(d2i_X509(nullptr, &p, long(der.size())));
        // The store takes its own reference, so root may be released at the end of each round. A
        // root that does not decode is skipped and the others still count.
        if (root) X509_STORE_add_cert(store.get(), root.get());
    }
    if (!X509_STORE_CTX_init(ctx.get(), store.get(), signer, carried)) return TRUST_E_FAIL;
    // Validity dates are checked at the caller's time and not at the host's clock. It has to be
    // set after the init call, which resets the parameters, and before the verification.
    X509_VERIFY_PARAM_set_time(X509_STORE_CTX_get0_param(ctx.get()), time_t(unixTime));
    if (X509_verify_cert(ctx.get()) == 1) return 0;
    const LONG result = ChainResult(X509_STORE_CTX_get_error(ctx.get()));
    // A failed verification must not come back as 0, even if the context's error reads X509_V_OK.
    return result ? result : CERT_E_CHAINING;
}

} // namespace

// Takes a certificate as PEM or as DER and returns it re-encoded as DER. PEM is tried first, then
// the same bytes as DER. Empty means that neither form decoded.
std::string CertificateDer(const std::string& certificate) {
    BioPtr bio(BIO_new_mem_buf(certificate.data(), int(certificate.size())));
    X509Ptr decoded(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!decoded) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(certificate.data());
        decoded.reset(d2i_X509(nullptr, &p, long(certificate.size())));
    }
    return decoded ? Der(decoded.get()) : std::string();
}

namespace {

// Goes from cheap header checks to the PKCS#7 structure, then the file digest, the signature and
// the chain, and returns at the first failure. Each result therefore implies that the earlier
// stages passed: CERT_E_EXPIRED, for example, is reported only for a file whose digest and
// signature match.
TrustVerdict Verify(const std::string& file, const std::vector<std::string>& rootsDer, int64_t unixTime) {
    TrustVerdict verdict;
    // 36 bytes cover the fixed header, so the flags at offset 30 can be read below. Anything
    // shorter or without the MSCF mark is no cabinet at all.
    if (file.size() < 36 || file.compare(0, 4, "MSCF") != 0) {
        verdict.result = TRUST_E_SUBJECT_FORM_UNKNOWN;
        return verdict;
    }
    // The default for the early returns that follow: a cabinet whose signature is absent or cannot
    // be parsed counts as unsigned.
    verdict.result = TRUST_E_NOSIGNATURE;
    // The reserved area of a signed cabinet, and a signature that ends the file.
    if (!(U16(file, 30) & 0x0004) || file.size() < kSignedHeaderSize || U16(file, 36) != 20 ||
        U32(file, 40) != kSignatureMarker)
        return verdict;
    const uint32_t at = U32(file, 44), length = U32(file, 48);
    // The sum is taken in 64 bits, since an offset of 0xFFFFFFF0 plus a length of 0x20 would wrap
    // to 0x10 in 32. Requiring equality also refuses a file that was cut short or has bytes after
    // its signature.
    if (at < kSignedHeaderSize || length == 0 || uint64_t(at) + length != file.size()) return verdict;

    const unsigned char* p = reinterpret_cast<const unsigned char*>(file.data()) + at;
    Pkcs7Ptr p7(d2i_PKCS7(nullptr, &p, long(length)));
    // The type is tested before d.sign is read, because d is a union and its members mean
    // something only for the matching type.
    if (!p7 || !PKCS7_type_is_signed(p7.get()) || !p7->d.sign || !p7->d.sign->contents) return verdict;
    PKCS7* content = p7->d.sign->contents;
    char type[64] = {};
    OBJ_obj2txt(type, sizeof(type), content->type, 1);
    if (std::strcmp(type, kSpcIndirectData) != 0 || !content->d.other ||
        content->d.other->type != V_ASN1_SEQUENCE)
        return verdict;
    IndirectData indirect;
    if (!ParseIndirectData(content->d.other->value.sequence, &indirect)) return verdict;
    // The stack is ours to free but the certificates in it still belong to p7, so signer stays
    // valid after sk_X509_free. Exactly one signer is accepted.
    STACK_OF(X509)* signers = PKCS7_get0_signers(p7.get(), nullptr, 0);
    if (!signers || sk_X509_num(signers) != 1) {
        sk_X509_free(signers);
        return verdict;
    }
    X509* signer = sk_X509_value(signers, 0);
    sk_X509_free(signers);
    // Filled before the digest is compared, so a caller can still name the signer of an altered
    // file. The signer goes first, which makes it index 0 of the chain that WinTrust hands out.
    verdict.certificates.push_back(Der(signer));
    STACK_OF(X509)* carried = p7->d.sign->cert;
    // The signer is one of the carried certificates, so comparing pointers is enough to avoid
    // listing it twice.
    for (int i = 0; i < sk_X509_num(carried); ++i)
        if (sk_X509_value(carried, i) != signer) verdict.certificates.push_back(Der(sk_X509_value(carried, i)));

    // The file as signed.
    std::string digest;
    if (!CabinetDigest(file, at, indirect.algorithm.get(), &digest)) {
        verdict.result = NTE_BAD_ALGID;
        return verdict;
    }
    if (digest.size() != size_t(indirect.digest->length) ||
        std::memcmp(digest.data(), indirect.digest->data, digest.size()) != 0) {
        verdict.result = TRUST_E_BAD_DIGEST;
        return verdict;
    }
    // The signature over the signed content, then the signer's chain.
    BioPtr signedContent(BIO_new_mem_buf(indirect.signedBytes, int(indirect.signedLength)));
    // PKCS7_NOVERIFY leaves the chain to VerifyChain, which applies the caller's roots and time.
    // PKCS7_BINARY keeps the content from being treated as text, which would change the bytes
    // hashed.
    if (!signedContent || PKCS7_verify(p7.get(), nullptr, nullptr, signedContent.get(), nullptr,
                                       PKCS7_NOVERIFY | PKCS7_BINARY) != 1) {
        verdict.result = NTE_BAD_SIGNATURE;
        return verdict;
    }
    verdict.result = VerifyChain(signer, carried, rootsDer, unixTime);
    return verdict;
}

} // namespace

TrustVerdict VerifySignedCabinet(const std::string& file, const std::vector<std::string>& rootsDer,
                                 int64_t unixTime) {
    // Wraps Verify so that each of its returns passes the clean-up below. The error queue belongs
    // to the thread, and leftovers could be taken for the failure of a later OpenSSL call.
    TrustVerdict verdict = Verify(file, rootsDer, unixTime);
    ERR_clear_error(); // what OpenSSL noted of a refused signature
    return verdict;
}

} // namespace ocq::win32
