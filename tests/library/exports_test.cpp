// The export table is kept once, in KtMoxPci.def: the header must declare exactly
// its functions, and the shared object must export exactly them and nothing else.
#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ElfSymbols.h"
#include "KtMoxPci.h"

namespace {

struct DefEntry {
    std::string exported;  // the name the table publishes
    std::string internal;  // the symbol it names in the shared object
    int ordinal;
};

std::string ReadFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<DefEntry> ReadDefFile() {
    std::vector<DefEntry> entries;
    std::istringstream in(ReadFile(KTMOX_DEF_FILE));
    std::string line;
    bool inExports = false;
    while (std::getline(in, line)) {
        if (line.rfind("EXPORTS", 0) == 0) {
            inExports = true;
            continue;
        }
        // An entry: indented "name[=internal] @ordinal"; comments start with ';'.
        std::istringstream fields(line);
        std::string name, ordinal, rest;
        if (!inExports || line.empty() || (line[0] != ' ' && line[0] != '\t') || !(fields >> name >> ordinal) ||
            name[0] == ';' || ordinal.size() < 2 || ordinal[0] != '@' || (fields >> rest)) {
            continue;
        }
        const size_t eq = name.find('=');
        DefEntry e{name.substr(0, eq), eq == std::string::npos ? name : name.substr(eq + 1), std::stoi(ordinal.substr(1))};
        entries.push_back(e);
    }
    return entries;
}

// Functions the header marks as exports, with the name each gets in the object:
// the declarations after the extern "C" block have C++ linkage.
std::set<std::string> HeaderFunctions(std::set<std::string>* cxxLinkage) {
    const std::string text = ReadFile(KTMOX_HEADER_FILE);
    const size_t cEnd = text.find("} /* extern \"C\" */");
    std::set<std::string> names;
    const std::string marker = "KTMOXPCI_API ";
    for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
        if (text.compare(at - 8, 8, "#define ") == 0) {
            continue;
        }
        // "KTMOXPCI_API type name(": the name is the word before the parenthesis.
        const size_t paren = text.find('(', at);
        size_t begin = paren;
        while (begin > at && (std::isalnum(static_cast<unsigned char>(text[begin - 1])) || text[begin - 1] == '_')) {
            --begin;
        }
        const std::string name = text.substr(begin, paren - begin);
        names.insert(name);
        if (at > cEnd) {
            cxxLinkage->insert(name);
        }
    }
    return names;
}

// The defined symbols of the object's dynamic symbol table.
std::set<std::string> DynamicSymbols(const char* path) {
    const ktmox::test::ElfExports exports = ktmox::test::ReadElfExports(path);
    if (!exports.readable) ADD_FAILURE() << "cannot read " << path;
    return exports.symbols;
}

TEST(ExportTable, DefFileHoldsSeventyOrdinalsWithTheGap) {
    const std::vector<DefEntry> entries = ReadDefFile();
    ASSERT_EQ(entries.size(), 70u);
    std::vector<int> ordinals;
    std::map<int, DefEntry> byOrdinal;
    for (const DefEntry& e : entries) {
        ordinals.push_back(e.ordinal);
        byOrdinal[e.ordinal] = e;
    }
    std::vector<int> expected;
    for (int o = 1; o <= 74; ++o) {
        if (o < 64 || o > 67) {
            expected.push_back(o);
        }
    }
    EXPECT_EQ(ordinals, expected);
    EXPECT_EQ(byOrdinal[63].exported, "_GetMoxGeneralInfo@8");
    EXPECT_EQ(byOrdinal[63].internal, "GetMoxGeneralInfo");
    EXPECT_EQ(byOrdinal[34].exported, "_Z15GetIntDebugInfoPmm");
    EXPECT_EQ(byOrdinal[1].exported, "GetVxdVersion");
    EXPECT_EQ(byOrdinal[74].exported, "EncZPole");
}

TEST(ExportTable, HeaderDefFileAndSharedObjectAgree) {
    std::set<std::string> fromDef;
    for (const DefEntry& e : ReadDefFile()) {
        fromDef.insert(e.internal);
    }
    std::set<std::string> cxx;
    std::set<std::string> fromHeader = HeaderFunctions(&cxx);
    EXPECT_EQ(cxx, std::set<std::string>{"GetIntDebugInfo"});
    // The one C++ declaration appears under its mangled name.
    fromHeader.erase("GetIntDebugInfo");
    fromHeader.insert("_Z15GetIntDebugInfoPmm");
    EXPECT_EQ(fromHeader, fromDef);
    EXPECT_EQ(DynamicSymbols(KTMOX_LIBRARY_FILE), fromDef) << "the object exports exactly the table";
}

// The header's declarations resolve to the object's symbols, under those names.
TEST(ExportTable, DeclarationsLinkToTheExportedSymbols) {
    void* self = dlopen(KTMOX_LIBRARY_FILE, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(self, nullptr) << dlerror();
    EXPECT_EQ(dlsym(self, "_Z15GetIntDebugInfoPmm"),
              reinterpret_cast<void*>(static_cast<int (*)(unsigned long*, unsigned long)>(&GetIntDebugInfo)));
    EXPECT_EQ(dlsym(self, "GetMoxGeneralInfo"), reinterpret_cast<void*>(&GetMoxGeneralInfo));
    EXPECT_EQ(dlsym(self, "SendCmdEx"), reinterpret_cast<void*>(&SendCmdEx));
    EXPECT_EQ(dlsym(self, "GetIntDebugInfo"), nullptr);
    EXPECT_EQ(dlsym(self, "OpenDevice"), nullptr);
    dlclose(self);
    // Loaded with no device to open, it answers as for a missing one.
    EXPECT_EQ(GetVxdHandle(), -1);
    EXPECT_EQ(GetRegAdr(), 0);
}

}  // namespace
