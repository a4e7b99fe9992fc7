// The module's properties resource: a small JSON object that tells the host
// this is a factory module. On ELF systems it lives in a section of its own,
// which the host reads from the file; on Windows tallybank.rc carries it.
#include <cstddef>

namespace {

// The exact bytes, CR LF line ends included; they match
// qrvobjectproperties.json, from which the Windows resource is built.
constexpr char kPropertiesText[] = "{\r\n  \"qrvfactoryexternal\" : \"yes\"\r\n}\r\n";
constexpr std::size_t kPropertiesSize = sizeof kPropertiesText - 1;  // no terminating zero
static_assert(kPropertiesSize == 38);

struct Properties {
    char bytes[kPropertiesSize];
};

constexpr Properties make_properties() {
    Properties p{};
    for (std::size_t i = 0; i < kPropertiesSize; i++) p.bytes[i] = kPropertiesText[i];
    return p;
}

#if !defined(_WIN32)
// Kept by `used` although nothing refers to it; internal linkage keeps it out
// of the exported symbols.
// An address-sanitized build would pad it with a redzone, which would then
// read as part of the resource.
#if defined(__clang__)
__attribute__((no_sanitize("address")))
#endif
__attribute__((section(".qrvobjectproperties"), used)) const Properties tallybank_properties =
    make_properties();
#endif

}  // namespace
