/*
 * Opens plug-in modules through the dynamic loader and reads their text resources by parsing the
 * ELF file itself. OpenLibrary yields a record that the other calls take and CloseLibrary frees;
 * when opened for resources it holds just a path. ReadResource goes through that path even for a
 * loaded module, with ReadExportedData walking from the file header to the section table, the
 * dynamic symbols and finally the symbol's bytes. OpenFile checks the bounds of each read.
 */
#include "XMPFiles/PluginHandler/ModuleLoader.hpp"

#include <dlfcn.h>
#include <elf.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "XMPFiles/PluginHandler/PluginAPI.hpp"
#include "xmpcore/Host_IO.hpp"
#include "xmpcore/XMP_Error.hpp"

namespace XMP_PLUGIN {

struct OS_Module {
  std::string path;         // as the framework spells it
  void* library = nullptr;  // null when opened for the resources only
};

namespace {

// A manifest is a few kilobytes; anything far larger is not one.
constexpr XMP_Uns64 kMaxResourceSize = 1 << 20;
// Bounds a single read at 16 MiB, which also keeps the size within the 32-bit count that
// Host_IO::Read is given.
constexpr XMP_Uns64 kMaxTableSize = 16 << 20;

class OpenFile {
 public:
  explicit OpenFile(const std::string& path) : ref_(Host_IO::Open(path.c_str(), true)) {
    if (ref_ != Host_IO::noFileRef) length_ = Host_IO::Length(ref_);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() {
    try {
      Host_IO::Close(ref_);
    } catch (...) {
    }
  }

  bool IsOpen() const { return ref_ != Host_IO::noFileRef; }

  // Whether all size bytes at offset lie inside the file, and are few enough to be read. Sizes
  // come from the file; they are checked here before anything is allocated for them.
  bool Holds(XMP_Uns64 offset, XMP_Uns64 size) const {
    // Compares by subtraction because offset + size could wrap. With a length of 100, offset 90
    // and size 20 fail, as 20 exceeds the 10 bytes left.
    const auto length = static_cast<XMP_Uns64>(length_);
    return offset <= length && size <= length - offset && size <= kMaxTableSize;
  }

  // False unless Holds(offset, size).
  bool ReadAt(XMP_Uns64 offset, void* out, XMP_Uns64 size) const {
    if (!Holds(offset, size)) return false;
    Host_IO::Seek(ref_, static_cast<XMP_Int64>(offset), kXMP_SeekFromStart);
    return Host_IO::Read(ref_, out, static_cast<XMP_Int32>(size)) == size;
  }

  template <typename T>
  bool ReadAt(XMP_Uns64 offset, T* out) const {
    return ReadAt(offset, out, sizeof(T));
  }

 private:
  Host_IO::FileRef ref_;
  XMP_Int64 length_ = 0;
};

// The file's structures are read straight into the host's own, so class, byte order and section
// entry size must agree with them.
bool IsHostELF(const Elf64_Ehdr& header) {
  constexpr unsigned char kHostData =
      std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;
  return std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 &&
         header.e_ident[EI_CLASS] == ELFCLASS64 && header.e_ident[EI_DATA] == kHostData &&
         header.e_shentsize == sizeof(Elf64_Shdr);
}

// The bytes of the exported symbol, found through the module's dynamic symbol table.
bool ReadExportedData(const std::string& path, const char* symbolName, std::string* bytes) {
  OpenFile file(path);
  if (!file.IsOpen()) return false;

  Elf64_Ehdr header;
  if (!file.ReadAt(0, &header) || !IsHostELF(header)) return false;
  const XMP_Uns64 tableSize = XMP_Uns64{header.e_shnum} * sizeof(Elf64_Shdr);
  if (!file.Holds(header.e_shoff, tableSize)) return false;
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  if (!file.ReadAt(header.e_shoff, sections.data(), tableSize)) return false;

  for (const Elf64_Shdr& symbols : sections) {
    if (symbols.sh_type != SHT_DYNSYM || symbols.sh_entsize != sizeof(Elf64_Sym)) continue;
    if (symbols.sh_link >= sections.size()) return false;
    const Elf64_Shdr& stringsSection = sections[symbols.sh_link];
    // Rounds down to whole symbols: at 24 bytes each, a section of 50 bytes gives 48, or two
    // symbols.
    const XMP_Uns64 symbolsSize = symbols.sh_size / sizeof(Elf64_Sym) * sizeof(Elf64_Sym);
    if (!file.Holds(stringsSection.sh_offset, stringsSection.sh_size) ||
        !file.Holds(symbols.sh_offset, symbolsSize)) {
      return false;
    }
    std::string names(stringsSection.sh_size, '\0');
    if (!file.ReadAt(stringsSection.sh_offset, names.data(), names.size())) return false;
    std::vector<Elf64_Sym> table(symbols.sh_size / sizeof(Elf64_Sym));
    if (!file.ReadAt(symbols.sh_offset, table.data(), symbolsSize)) return false;

    for (const Elf64_Sym& symbol : table) {
      // An offset inside names is enough for strcmp, since the string's own terminator ends a
      // table that lacks one.
      if (symbol.st_name >= names.size() ||
          std::strcmp(names.c_str() + symbol.st_name, symbolName) != 0) {
        continue;
      }
      // The first symbol of that name decides. It must be data defined in one of the sections read
      // above; an import or a function ends the search.
      if (symbol.st_shndx == SHN_UNDEF || symbol.st_shndx >= sections.size() ||
          ELF64_ST_TYPE(symbol.st_info) != STT_OBJECT || symbol.st_size > kMaxResourceSize) {
        return false;
      }
      const Elf64_Shdr& holder = sections[symbol.st_shndx];
      // A section without file contents has nothing to read. The value is checked before the size,
      // so that neither subtraction can wrap.
      if (holder.sh_type == SHT_NOBITS || symbol.st_value < holder.sh_addr ||
          symbol.st_value - holder.sh_addr > holder.sh_size ||
          symbol.st_size > holder.sh_size - (symbol.st_value - holder.sh_addr)) {
        return false;
      }
      // Turns the symbol's address into a file position: value 0x4020 in a section at address
      // 0x4000 and file offset 0x3000 is read from 0x3020.
      bytes->assign(symbol.st_size, '\0');
      return file.ReadAt(holder.sh_offset + (symbol.st_value - holder.sh_addr), bytes->data(),
                         bytes->size());
    }
  }
  return false;
}

}  // namespace

OS_ModuleRef ModuleLoader::OpenLibrary(const std::string& path, bool resourcesOnly) {
  if (Host_IO::GetFileMode(path.c_str()) != Host_IO::kFMode_IsFile) return nullptr;
  if (resourcesOnly) return new OS_Module{path, nullptr};

  std::string native = path;
  std::replace(native.begin(), native.end(), '\\', '/');
  // A name without a folder would be looked for along the system's library path.
  if (native.find('/') == std::string::npos) native.insert(0, "./");
  // RTLD_NOW makes an unresolved symbol fail here rather than in a later call, and RTLD_LOCAL
  // keeps one module's exports from resolving another's references.
  void* library = ::dlopen(native.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return nullptr;
  return new OS_Module{path, library};
}

void ModuleLoader::CloseLibrary(OS_ModuleRef module) {
  if (module == nullptr) return;
  if (module->library != nullptr) ::dlclose(module->library);
  delete module;
}

void* ModuleLoader::LookupSymbol(OS_ModuleRef module, const char* name) {
  if (module == nullptr || module->library == nullptr) return nullptr;
  return ::dlsym(module->library, name);
}

bool ModuleLoader::ReadResource(OS_ModuleRef module, const char* name, const char* type,
                                std::string* text) {
  if (module == nullptr || std::strcmp(type, kTextResourceType) != 0) return false;
  std::string bytes;
  try {
    if (!ReadExportedData(module->path, name, &bytes)) return false;
  } catch (const XMP_Error&) {
    return false;  // an unreadable module file has no resources
  }
  // Copying through c_str stops at the first NUL; an array without one ends at its size.
  text->assign(bytes.c_str());
  return true;
}

}  // namespace XMP_PLUGIN
