// Module loading: the folders searched, loading with the operating system's
// loader, the one call of each module's ext_main, and the properties resource
// each module file carries.
#include <dlfcn.h>
#include <elf.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string_view>

#include "internal.h"

namespace fs = std::filesystem;

namespace {

struct Modules {
    std::mutex mu;
    std::vector<std::string> dirs;                  // in order of addition
    std::map<std::string, void*> loaded;            // canonical path -> handle
    std::map<std::string, std::string> properties;  // class name -> resource bytes
};
Modules& modules() {
    static Modules* m = new Modules;
    return *m;
}

constexpr const char* kPropertiesSection = ".qrvobjectproperties";

// The bytes of a section of an ELF file, or "" when the file has none of that
// name. Every offset is checked against the file, which may be anything.
std::string elf_section(const std::string& path, const char* wanted) {
    std::ifstream f(path, std::ios::binary);
    std::string file((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (file.size() < sizeof(Elf64_Ehdr)) return "";
    Elf64_Ehdr eh;
    std::memcpy(&eh, file.data(), sizeof eh);
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64)
        return "";
    auto in_file = [&](uint64_t off, uint64_t len) {
        return off <= file.size() && len <= file.size() - off;
    };
    if (eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shstrndx >= eh.e_shnum ||
        !in_file(eh.e_shoff, uint64_t(eh.e_shnum) * sizeof(Elf64_Shdr)))
        return "";
    auto header = [&](unsigned i) {
        Elf64_Shdr sh;
        std::memcpy(&sh, file.data() + eh.e_shoff + uint64_t(i) * sizeof sh, sizeof sh);
        return sh;
    };
    Elf64_Shdr names = header(eh.e_shstrndx);
    if (!in_file(names.sh_offset, names.sh_size)) return "";
    const size_t wanted_len = std::strlen(wanted);
    for (unsigned i = 0; i < eh.e_shnum; i++) {
        Elf64_Shdr sh = header(i);
        if (sh.sh_name >= names.sh_size || names.sh_size - sh.sh_name <= wanted_len) continue;
        const char* name = file.data() + names.sh_offset + sh.sh_name;
        if (std::memcmp(name, wanted, wanted_len + 1) != 0) continue;
        if (sh.sh_type == SHT_NOBITS || !in_file(sh.sh_offset, sh.sh_size)) return "";
        return file.substr(sh.sh_offset, sh.sh_size);
    }
    return "";
}

void set_err(std::string* err, const std::string& what) {
    if (err) *err = what;
}

// Whether the process already exports libnorva's C names from elsewhere (a
// patching environment hosting the bridge): a module loaded normally would then
// bind gensym and the rest to that environment's functions, so it is loaded
// with its own dependencies first. Sanitizer runtimes refuse that flag, and
// need it nowhere else.
int module_open_flags() {
    int flags = RTLD_NOW | RTLD_LOCAL;
#if defined(RTLD_DEEPBIND) && !defined(NORVA_SANITIZED)
    // Looked up from the program, in the global order a module would see:
    // RTLD_DEFAULT from here would find libnorva's own first, as it is linked
    // -Bsymbolic.
    if (void* program = dlopen(nullptr, RTLD_NOW)) {
        void* found = dlsym(program, "gensym");
        if (found && found != reinterpret_cast<void*>(&gensym)) flags |= RTLD_DEEPBIND;
        dlclose(program);
    }
#endif
    return flags;
}

// Loads the module file once and runs its ext_main. [main thread]
bool load_module(const std::string& path, const std::string& class_name, std::string* err) {
    Modules& m = modules();
    std::string key = fs::weakly_canonical(fs::path(path)).string();
    {
        std::lock_guard<std::mutex> l(m.mu);
        if (m.loaded.count(key)) return true;
    }
    dlerror();
    void* handle = dlopen(key.c_str(), module_open_flags());
    if (!handle) {
        const char* why = dlerror();
        set_err(err, "cannot load " + key + ": " + (why ? why : "unknown error"));
        return false;
    }
    using entry_fn = void (*)(void*);
    auto entry = reinterpret_cast<entry_fn>(dlsym(handle, "ext_main"));
    if (!entry) {
        set_err(err, key + " has no ext_main");
        dlclose(handle);
        return false;
    }
    {
        std::lock_guard<std::mutex> l(m.mu);
        m.loaded[key] = handle;  // kept open: its classes live until exit
    }
    entry(nullptr);
    std::string props = elf_section(key, kPropertiesSection);
    std::lock_guard<std::mutex> l(m.mu);
    m.properties[class_name] = props;
    return true;
}

t_class* box_class(const std::string& name) {
    return norva::detail::registered_class(gensym("box"), gensym(name.c_str()));
}

}  // namespace

namespace norva {

void add_module_dir(const std::string& dir) {
    Modules& m = modules();
    std::lock_guard<std::mutex> l(m.mu);
    m.dirs.push_back(dir);
}

// Found from where this library lies, not from a path set at build time, so
// that an installed tree works from whatever prefix it was unpacked to.
std::string built_module_dir() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&built_module_dir), &info) || !info.dli_fname) return "";
    std::error_code ec;
    fs::path lib = fs::weakly_canonical(fs::path(info.dli_fname), ec);
    if (ec) lib = info.dli_fname;
    fs::path installed = lib.parent_path() / "norva" / "modules";
    if (fs::is_directory(installed, ec)) return installed.string();
    return (lib.parent_path().parent_path() / "modules").string();
}

std::vector<std::string> module_search_path() {
    std::vector<std::string> dirs;
    try {
        {
            Modules& m = modules();
            std::lock_guard<std::mutex> l(m.mu);
            dirs = m.dirs;
        }
        // Read at each search, so that a host that sets it late is heard.
        if (const char* env = std::getenv("NORVA_MODULE_PATH")) {
            std::string_view p = env;
            for (size_t at = 0; at <= p.size();) {
                size_t end = std::min(p.find(':', at), p.size());
                if (end > at) dirs.emplace_back(p.substr(at, end - at));
                at = end + 1;
            }
        }
        dirs.push_back(built_module_dir());
        std::vector<std::string> once;
        for (std::string& d : dirs)
            if (!d.empty() && std::find(once.begin(), once.end(), d) == once.end())
                once.push_back(std::move(d));
        return once;
    } catch (const std::exception&) {
        return dirs;  // out of memory: what was gathered, duplicates and all
    }
}

std::string module_search_path_text() {
    std::string text;
    for (const std::string& d : module_search_path()) text += (text.empty() ? "" : ", ") + d;
    return text;
}

std::vector<std::string> module_class_names() {
    std::vector<std::string> names;
    try {
        std::vector<std::string> dirs = module_search_path();
        std::set<std::string> seen;
        for (const std::string& dir : dirs) {
            std::error_code ec;
            if (dir.empty() || !fs::is_directory(dir, ec)) continue;
            std::vector<std::string> here;
            for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
                const fs::path& p = e.path();
                if (p.extension() == ".so" && e.is_regular_file(ec)) here.push_back(p.stem());
            }
            std::sort(here.begin(), here.end());
            for (std::string& n : here)
                if (seen.insert(n).second) names.push_back(std::move(n));
        }
    } catch (const std::exception&) {
        // A folder that cannot be read lists what was found before it.
    }
    return names;
}

t_class* find_class(const std::string& name, std::string* err) {
    try {
        if (t_class* c = box_class(name)) return c;
        // A class name names a file in a module folder, never a path: a
        // script must not make the host load whatever library it points at.
        if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
            set_err(err, "not a class name: " + name);
            return nullptr;
        }
        std::vector<std::string> dirs = module_search_path();
        for (const std::string& dir : dirs) {
            fs::path file = fs::path(dir) / (name + ".so");
            std::error_code ec;
            if (dir.empty() || !fs::is_regular_file(file, ec)) continue;
            if (!load_module(file.string(), name, err)) return nullptr;
            if (t_class* c = box_class(name)) return c;
            set_err(err, file.string() + " does not define the class " + name);
            return nullptr;
        }
        std::string searched;
        for (const std::string& d : dirs) searched += (searched.empty() ? "" : ", ") + d;
        set_err(err, "no module for the class " + name + "; searched " +
                         (searched.empty() ? std::string("no folder") : searched));
    } catch (const std::exception& e) {
        set_err(err, std::string("cannot look for the class ") + name + ": " + e.what());
    }
    return nullptr;
}

std::string module_properties(const std::string& class_name) {
    Modules& m = modules();
    std::lock_guard<std::mutex> l(m.mu);
    auto it = m.properties.find(class_name);
    try {
        return it == m.properties.end() ? std::string() : it->second;
    } catch (...) {
        return {};
    }
}

}  // namespace norva
