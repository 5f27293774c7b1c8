// CertGetNameStringW: a certificate's subject or issuer as text, formatted as
// crypt32 formats it.
#include "platform/win32/wincrypt.h"

#include "platform/internal/Utf.h"

#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

namespace {

struct X509Deleter {
    void operator()(X509* p) const { X509_free(p); }
};

// The keys of the X.500 form; other attributes are written "OID.<dotted>".
struct X500Key {
    const char* oid;
    const char16_t* key;
};
// Matched by exact dotted text in NameToString. An attribute added here changes the text of names
// that hold it, from the OID form to the short key.
const X500Key kX500Keys[] = {
    {"2.5.4.3", u"CN"},    {"2.5.4.7", u"L"},           {"2.5.4.10", u"O"},
    {"2.5.4.11", u"OU"},   {"1.2.840.113549.1.9.1", u"E"}, {"2.5.4.6", u"C"},
    {"2.5.4.8", u"S"},     {"2.5.4.9", u"STREET"},      {"2.5.4.12", u"T"},
    {"2.5.4.42", u"G"},    {"2.5.4.43", u"I"},          {"2.5.4.4", u"SN"},
    {"0.9.2342.19200300.100.1.25", u"DC"}, {"2.5.4.5", u"SERIALNUMBER"},
};

std::string OidText(const ASN1_OBJECT* object) {
    char text[128] = {};
    // The last argument asks for the number even when OpenSSL knows a name, which the comparisons
    // with the table and the szOID constants depend on. The zeroed buffer makes a failed
    // conversion an empty text.
    OBJ_obj2txt(text, sizeof(text), object, 1);
    return text;
}

// Widens char by char, which is right for the digits and dots of an OID but not for UTF-8 text;
// Value converts that.
std::u16string Ascii(const std::string& text) { return std::u16string(text.begin(), text.end()); }

std::u16string Value(const X509_NAME_ENTRY* entry) {
    unsigned char* utf8 = nullptr;
    // Brings the string types an attribute may have to UTF-8 before the step to UTF-16. A negative
    // length means failure and gives an empty value; OPENSSL_free accepts the null pointer then
    // left.
    const int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entry));
    std::u16string out;
    if (n >= 0) ocq::platform::Utf8ToUtf16(std::string(reinterpret_cast<char*>(utf8), size_t(n)), &out);
    OPENSSL_free(utf8);
    return out;
}

bool NeedsQuotes(const std::u16string& value) {
    // Must come first, because front() and back() are undefined on an empty string.
    if (value.empty()) return true;
    if (value.front() == u' ' || value.back() == u' ') return true;
    return value.find_first_of(u",+=\"\n\r<>#;") != std::u16string::npos;
}

// Inner quotes are doubled, so a"b becomes "a""b". A value that needs no quotes is returned
// unchanged.
std::u16string Quoted(const std::u16string& value, bool quoting) {
    if (!quoting || !NeedsQuotes(value)) return value;
    std::u16string out = u"\"";
    for (char16_t c : value) {
        if (c == u'"') out += u'"';
        out += c;
    }
    return out + u"\"";
}

// Writes the attributes in encoded order, or from the last to the first with the reverse flag. The
// low 16 bits of strType choose the form and the rest are flags; if both separator flags are set,
// the semicolon wins over the line break.
std::u16string NameToString(const X509_NAME* name, DWORD strType) {
    const DWORD form = strType & 0xFFFF;
    const bool quoting = !(strType & CERT_NAME_STR_NO_QUOTING_FLAG);
    const std::u16string rdnSeparator = (strType & CERT_NAME_STR_SEMICOLON_FLAG) ? u"; "
                                        : (strType & CERT_NAME_STR_CRLF_FLAG)    ? u"\r\n"
                                                                                 : u", ";
    const std::u16string valueSeparator = (strType & CERT_NAME_STR_NO_PLUS_FLAG) ? u" " : u" + ";
    const int count = X509_NAME_entry_count(name);
    std::u16string out;
    int previousSet = -1;
    for (int k = 0; k < count; ++k) {
        const int i = (strType & CERT_NAME_STR_REVERSE_FLAG) ? count - 1 - k : k;
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
        const int set = X509_NAME_ENTRY_set(entry);
        // Entries with equal set numbers form one relative name and are joined by the value
        // separator. With sets 0, 1, 1 the second gets ", " and the third " + ". Comparing
        // neighbours works in both directions.
        if (k > 0) out += set == previousSet ? valueSeparator : rdnSeparator;
        previousSet = set;
        const std::string oid = OidText(X509_NAME_ENTRY_get_object(entry));
        if (form == CERT_X500_NAME_STR) {
            // Starts as the fallback and is replaced if the table knows the OID. The simple form
            // takes neither branch and writes the value alone.
            std::u16string key = u"OID." + Ascii(oid);
            for (const X500Key& known : kX500Keys)
                if (oid == known.oid) key = known.key;
            out += key + u"=";
        } else if (form == CERT_OID_NAME_STR) {
            out += Ascii(oid) + u"=";
        }
        out += Quoted(Value(entry), quoting);
    }
    return out;
}

// The first match in encoded order wins, and its value is returned without quotes. An absent
// attribute and an empty one look the same to the caller.
std::u16string FirstAttribute(const X509_NAME* name, const char* oid) {
    for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
        if (OidText(X509_NAME_ENTRY_get_object(entry)) == oid) return Value(entry);
    }
    return {};
}

} // namespace

// What typePara points to depends on type: a DWORD of format flags for the RDN type, an OID string
// for the attribute type. A certificate that is missing or does not decode gives an empty text, so
// the result is 1 and not 0.
DWORD CertGetNameStringW(PCCERT_CONTEXT certContext, DWORD type, DWORD flags, void* typePara,
                         LPWSTR nameString, DWORD nameStringSize) {
    std::u16string text;
    if (certContext && certContext->pbCertEncoded) {
        const unsigned char* p = certContext->pbCertEncoded;
        std::unique_ptr<X509, X509Deleter> cert(d2i_X509(nullptr, &p, long(certContext->cbCertEncoded)));
        // The name belongs to cert and is borrowed, so it is used only inside this block.
        const X509_NAME* name = !cert ? nullptr
                                : (flags & CERT_NAME_ISSUER_FLAG) ? X509_get_issuer_name(cert.get())
                                                                  : X509_get_subject_name(cert.get());
        if (name) {
            switch (type) {
            case CERT_NAME_RDN_TYPE:
                text = NameToString(name, typePara ? *static_cast<const DWORD*>(typePara) : CERT_SIMPLE_NAME_STR);
                break;
            case CERT_NAME_ATTR_TYPE:
                if (typePara) text = FirstAttribute(name, static_cast<const char*>(typePara));
                break;
            case CERT_NAME_EMAIL_TYPE:
                text = FirstAttribute(name, szOID_RSA_emailAddr);
                break;
            case CERT_NAME_SIMPLE_DISPLAY_TYPE:
                // Tried in this order until one is not empty, so a certificate without a common
                // name shows its unit, then its organization, then its mail address.
                for (const char* oid : {szOID_COMMON_NAME, szOID_ORGANIZATIONAL_UNIT_NAME, szOID_ORGANIZATION_NAME,
                                        szOID_RSA_emailAddr}) {
                    text = FirstAttribute(name, oid);
                    if (!text.empty()) break;
                }
                break;
            default:
                break;
            }
        }
    }
    if (!nameString || nameStringSize == 0) return DWORD(text.size() + 1);
    // Counts are in UTF-16 units with the terminator included. A buffer of 5 takes 4 units and the
    // zero, and the return value is 5; the zero size was handled above, so the subtraction cannot
    // wrap.
    const size_t n = std::min<size_t>(text.size(), nameStringSize - 1);
    text.copy(nameString, n);
    nameString[n] = 0;
    return DWORD(n + 1);
}
