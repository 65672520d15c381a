#pragma once

#include <openssl/pkcs12.h>

#include <dlfcn.h>

// True when this executable's calls into libcrypto land in forwarders linked
// into the executable itself (as in the tray program, which loads libcrypto
// on first use) rather than in the library.
inline bool CryptoForwardersInUse()
{
    Dl_info forwarder{};
    Dl_info self{};
    return ::dladdr(reinterpret_cast<void*>(&PKCS12_parse), &forwarder) != 0 &&
           ::dladdr(reinterpret_cast<void*>(&CryptoForwardersInUse), &self) != 0 &&
           forwarder.dli_fbase == self.dli_fbase;
}
