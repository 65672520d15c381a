// libcrypto for the tray program, loaded the first time the program needs it
// instead of at every start: a tray start only docks an icon, and mapping and
// relocating libcrypto is a noticeable part of that. Each function the
// program calls is defined here with OpenSSL's own prototype (the compiler
// checks it against the header) and forwards to the library's function,
// looked up once. A function missing here is a link error, not a silent
// return to loading the library at start.
//
// Only programs that ask for it link this (the TERVALA_CRYPTO_ON_FIRST_USE
// target property); tests and the stand-in link libcrypto directly.
#include <openssl/asn1.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/opensslv.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <mutex>

namespace {
#define TERVALA_STRINGIFY2(x) #x
#define TERVALA_STRINGIFY(x) TERVALA_STRINGIFY2(x)
// The soname of the library the program was built against.
constexpr const char* kLibrary = "libcrypto.so." TERVALA_STRINGIFY(OPENSSL_VERSION_MAJOR);

[[noreturn]] void giveUp(const char* what)
{
    // Without libcrypto the program cannot go on any more than it could
    // start without it; the package depends on it, so this is a broken
    // installation, said as plainly as the dynamic loader would say it.
    std::fprintf(stderr, "tervalapro: %s\n", what);
    std::abort();
}

std::atomic<bool> g_loaded{false};

void* library()
{
    static void* handle = nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        // RTLD_LOCAL: the program reaches the library only through the
        // functions below; a later user of the same soname (Qt's TLS
        // plugin through libssl) gets this very copy.
        handle = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            giveUp(::dlerror());
        g_loaded.store(true, std::memory_order_release);
    });
    return handle;
}

void* resolve(const char* name)
{
    void* function = ::dlsym(library(), name);
    if (!function)
        giveUp(::dlerror());
    return function;
}
} // namespace

// Each forwarder looks its function up once (thread-safe static) and then
// costs one indirect call.
#define TERVALA_FORWARD(ret, name, params, args)                                                   \
    extern "C" ret name params                                                                     \
    {                                                                                              \
        static const auto real = reinterpret_cast<decltype(&name)>(resolve(#name));                \
        return real args;                                                                          \
    }

TERVALA_FORWARD(int, ASN1_INTEGER_get_int64, (int64_t * pr, const ASN1_INTEGER* a), (pr, a))
TERVALA_FORWARD(int, ASN1_STRING_to_UTF8, (unsigned char** out, const ASN1_STRING* in), (out, in))
TERVALA_FORWARD(int, ASN1_TIME_to_tm, (const ASN1_TIME* s, struct tm* tm), (s, tm))
TERVALA_FORWARD(void*, ASN1_TYPE_unpack_sequence, (const ASN1_ITEM* it, const ASN1_TYPE* t),
                (it, t))
TERVALA_FORWARD(void, CRYPTO_free, (void* ptr, const char* file, int line), (ptr, file, line))
TERVALA_FORWARD(void, ERR_clear_error, (void), ())
TERVALA_FORWARD(unsigned long, ERR_get_error, (void), ())
TERVALA_FORWARD(const char*, ERR_reason_error_string, (unsigned long e), (e))
TERVALA_FORWARD(void, EVP_PKEY_free, (EVP_PKEY * pkey), (pkey))
TERVALA_FORWARD(int, OBJ_obj2nid, (const ASN1_OBJECT* o), (o))
TERVALA_FORWARD(int, OPENSSL_init_crypto, (uint64_t opts, const OPENSSL_INIT_SETTINGS* settings),
                (opts, settings))
TERVALA_FORWARD(int, OPENSSL_sk_num, (const OPENSSL_STACK* st), (st))
TERVALA_FORWARD(void, OPENSSL_sk_pop_free, (OPENSSL_STACK * st, void (*func)(void*)), (st, func))
TERVALA_FORWARD(void*, OPENSSL_sk_shift, (OPENSSL_STACK * st), (st))
TERVALA_FORWARD(void*, OPENSSL_sk_value, (const OPENSSL_STACK* st, int i), (st, i))
// A thread that ends its work calls this to let go of its OpenSSL state.
// Before the library is loaded no thread has any: loading it just to say so
// would put the cost back into every start.
extern "C" void OPENSSL_thread_stop(void)
{
    if (!g_loaded.load(std::memory_order_acquire))
        return;
    static const auto real =
        reinterpret_cast<decltype(&OPENSSL_thread_stop)>(resolve("OPENSSL_thread_stop"));
    real();
}
TERVALA_FORWARD(OSSL_PROVIDER*, OSSL_PROVIDER_load, (OSSL_LIB_CTX * ctx, const char* name),
                (ctx, name))
TERVALA_FORWARD(int, OSSL_PROVIDER_unload, (OSSL_PROVIDER * prov), (prov))
TERVALA_FORWARD(void, PBE2PARAM_free, (PBE2PARAM * a), (a))
TERVALA_FORWARD(const ASN1_ITEM*, PBE2PARAM_it, (void), ())
TERVALA_FORWARD(void, PBEPARAM_free, (PBEPARAM * a), (a))
TERVALA_FORWARD(const ASN1_ITEM*, PBEPARAM_it, (void), ())
TERVALA_FORWARD(void, PBKDF2PARAM_free, (PBKDF2PARAM * a), (a))
TERVALA_FORWARD(const ASN1_ITEM*, PBKDF2PARAM_it, (void), ())
TERVALA_FORWARD(void, PKCS12_SAFEBAG_free, (PKCS12_SAFEBAG * a), (a))
TERVALA_FORWARD(const X509_SIG*, PKCS12_SAFEBAG_get0_pkcs8, (const PKCS12_SAFEBAG* bag), (bag))
TERVALA_FORWARD(const STACK_OF(PKCS12_SAFEBAG) *, PKCS12_SAFEBAG_get0_safes,
                (const PKCS12_SAFEBAG* bag), (bag))
TERVALA_FORWARD(int, PKCS12_SAFEBAG_get_nid, (const PKCS12_SAFEBAG* bag), (bag))
TERVALA_FORWARD(PKCS12*, PKCS12_create,
                (const char* pass, const char* name, EVP_PKEY* pkey, X509* cert,
                 STACK_OF(X509) * ca, int nid_key, int nid_cert, int iter, int mac_iter,
                 int keytype),
                (pass, name, pkey, cert, ca, nid_key, nid_cert, iter, mac_iter, keytype))
TERVALA_FORWARD(void, PKCS12_free, (PKCS12 * a), (a))
TERVALA_FORWARD(void, PKCS12_get0_mac,
                (const ASN1_OCTET_STRING** pmac, const X509_ALGOR** pmacalg,
                 const ASN1_OCTET_STRING** psalt, const ASN1_INTEGER** piter, const PKCS12* p12),
                (pmac, pmacalg, psalt, piter, p12))
TERVALA_FORWARD(int, PKCS12_parse,
                (PKCS12 * p12, const char* pass, EVP_PKEY** pkey, X509** cert,
                 STACK_OF(X509) * *ca),
                (p12, pass, pkey, cert, ca))
TERVALA_FORWARD(STACK_OF(PKCS7) *, PKCS12_unpack_authsafes, (const PKCS12* p12), (p12))
TERVALA_FORWARD(STACK_OF(PKCS12_SAFEBAG) *, PKCS12_unpack_p7data, (PKCS7 * p7), (p7))
TERVALA_FORWARD(STACK_OF(PKCS12_SAFEBAG) *, PKCS12_unpack_p7encdata,
                (PKCS7 * p7, const char* pass, int passlen), (p7, pass, passlen))
TERVALA_FORWARD(void, PKCS7_free, (PKCS7 * a), (a))
TERVALA_FORWARD(ASN1_STRING*, X509_NAME_ENTRY_get_data, (const X509_NAME_ENTRY* ne), (ne))
TERVALA_FORWARD(X509_NAME_ENTRY*, X509_NAME_get_entry, (const X509_NAME* name, int loc),
                (name, loc))
TERVALA_FORWARD(int, X509_NAME_get_index_by_NID, (const X509_NAME* name, int nid, int lastpos),
                (name, nid, lastpos))
TERVALA_FORWARD(void, X509_SIG_get0,
                (const X509_SIG* sig, const X509_ALGOR** palg, const ASN1_OCTET_STRING** pdigest),
                (sig, palg, pdigest))
TERVALA_FORWARD(int, X509_check_private_key, (const X509* x509, const EVP_PKEY* pkey), (x509, pkey))
TERVALA_FORWARD(void, X509_free, (X509 * a), (a))
TERVALA_FORWARD(const ASN1_TIME*, X509_get0_notAfter, (const X509* x), (x))
TERVALA_FORWARD(const ASN1_TIME*, X509_get0_notBefore, (const X509* x), (x))
TERVALA_FORWARD(X509_NAME*, X509_get_subject_name, (const X509* a), (a))
TERVALA_FORWARD(PKCS12*, d2i_PKCS12, (PKCS12 * *a, const unsigned char** in, long len),
                (a, in, len))
TERVALA_FORWARD(int, i2d_PKCS12, (const PKCS12* a, unsigned char** out), (a, out))
