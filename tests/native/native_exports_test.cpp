// libktmox.so.1 exports exactly the functions <ktmox.h> declares, under its SONAME,
// and its header stands next to the board library's in one translation unit.
#include <dlfcn.h>

#include <cctype>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "ElfSymbols.h"
#include "KtMoxPci.h"
#include "ktmox.h"

namespace {

// "KTMOX_EXPORT type name(": the name is the word before the parenthesis.
std::set<std::string> HeaderFunctions() {
    const std::string text = ktmox::test::ReadBinaryFile(KTMOX_NATIVE_HEADER);
    std::set<std::string> names;
    const std::string marker = "KTMOX_EXPORT ";
    for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
        if (at >= 8 && text.compare(at - 8, 8, "#define ") == 0) continue;
        const size_t paren = text.find('(', at);
        size_t begin = paren;
        while (begin > at && (std::isalnum(static_cast<unsigned char>(text[begin - 1])) || text[begin - 1] == '_')) {
            --begin;
        }
        names.insert(text.substr(begin, paren - begin));
    }
    return names;
}

TEST(NativeExports, SharedObjectExportsExactlyTheHeadersFunctions) {
    const ktmox::test::ElfExports exports = ktmox::test::ReadElfExports(KTMOX_NATIVE_LIBRARY);
    ASSERT_TRUE(exports.readable) << KTMOX_NATIVE_LIBRARY;
    EXPECT_EQ(exports.soname, "libktmox.so.1");
    const std::set<std::string> declared = HeaderFunctions();
    EXPECT_GE(declared.size(), 40u);
    EXPECT_EQ(declared.count("ktmox_open"), 1u);
    for (const char* name : {"ktmox_watchdog_arm", "ktmox_watchdog_feed", "ktmox_watchdog_disarm",
                             "ktmox_watchdog_clear", "ktmox_watchdog_status"}) {
        EXPECT_EQ(exports.symbols.count(name), 1u) << name;
    }
    EXPECT_EQ(exports.symbols, declared);
}

TEST(NativeExports, DeclarationsLinkToTheExportedSymbols) {
    void* self = dlopen(KTMOX_NATIVE_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(self, nullptr) << dlerror();
    EXPECT_EQ(dlsym(self, "ktmox_servo_frame"), reinterpret_cast<void*>(&ktmox_servo_frame));
    EXPECT_EQ(dlsym(self, "ktmox_open"), reinterpret_cast<void*>(&ktmox_open));
    dlclose(self);
    EXPECT_STREQ(ktmox_version(), KTMOX_NATIVE_VERSION);
}

TEST(NativeExports, NamesDoNotClashWithTheBoardLibrary) {
    // Both headers are included above; the values of one never stand for the other's.
    EXPECT_EQ(KTMOX_OK, KTMOX_SUCCESS);
    EXPECT_NE(KTMOX_BAD_ARGUMENT, KTMOX_E_BAD_ARGUMENT);
}

}  // namespace
