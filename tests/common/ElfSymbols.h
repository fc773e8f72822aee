// What a shared object exports: the defined symbols of its dynamic symbol table,
// and its SONAME, read from the ELF file itself.
#pragma once

#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace ktmox::test {

// A file that cannot be opened gives an empty string, not an error.
inline std::string ReadBinaryFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct ElfExports {
    // Tells a file that is not 64-bit ELF from one that exports nothing; both leave the set empty.
    bool readable = false;
    std::set<std::string> symbols;  // defined dynamic symbols
    std::string soname;
};

// Walks the section headers, not the program headers, so a file without a section table yields no
// symbols and no soname.
inline ElfExports ReadElfExports(const char* path) {
    const std::string image = ReadBinaryFile(path);
    ElfExports result;
    if (image.size() < sizeof(Elf64_Ehdr)) return result;
    const auto* base = reinterpret_cast<const uint8_t*>(image.data());
    const auto* eh = reinterpret_cast<const Elf64_Ehdr*>(base);
    // The casts below use the Elf64 structures, so a 32-bit file has to stop here.
    if (std::memcmp(eh->e_ident, ELFMAG, SELFMAG) != 0 || eh->e_ident[EI_CLASS] != ELFCLASS64) return result;
    result.readable = true;
    const auto* sections = reinterpret_cast<const Elf64_Shdr*>(base + eh->e_shoff);
    for (int i = 0; i < eh->e_shnum; ++i) {
        const Elf64_Shdr& section = sections[i];
        // For the two section types read below, sh_link is the index of their string table.
        const Elf64_Shdr& strtab = sections[section.sh_link];
        const char* strings = reinterpret_cast<const char*>(base + strtab.sh_offset);
        if (section.sh_type == SHT_DYNSYM) {
            const auto* syms = reinterpret_cast<const Elf64_Sym*>(base + section.sh_offset);
            const size_t count = section.sh_size / sizeof(Elf64_Sym);
            // Entry 0 of a symbol table is reserved and names nothing.
            for (size_t s = 1; s < count; ++s) {
                // An undefined entry is an import.
                if (syms[s].st_shndx != SHN_UNDEF) result.symbols.insert(strings + syms[s].st_name);
            }
        } else if (section.sh_type == SHT_DYNAMIC) {
            const auto* dyn = reinterpret_cast<const Elf64_Dyn*>(base + section.sh_offset);
            // DT_NULL ends the list, though the section may have spare entries after it.
            for (size_t d = 0; d < section.sh_size / sizeof(Elf64_Dyn) && dyn[d].d_tag != DT_NULL; ++d) {
                if (dyn[d].d_tag == DT_SONAME) result.soname = strings + dyn[d].d_un.d_val;
            }
        }
    }
    return result;
}

}  // namespace ktmox::test
