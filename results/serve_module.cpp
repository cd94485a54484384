/*
 * Runs the serve command by loading a shared module and calling its one entry point. The module is
 * looked for beside the program first, then in the installed folder, and failure to load it from
 * either raises an error that quotes both reasons.
 */
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <stdexcept>

#include "results/serve.h"

namespace {

// Where the module is: beside the program in a build tree, or where the
// package installs it, relative to the program's folder.
const char module_name[] = "tarnovelix-results-serve.so";
const char installed_folder[] = TARNOVELIX_SERVE_MODULE_FOLDER;

std::string program_folder()
{
    char path[PATH_MAX];
    // readlink adds no terminating zero, so the string below is built from the returned length.
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        throw std::runtime_error("serve cannot find its module: /proc/self/exe is not readable");
    std::string program(path, size_t(length));
    // The slash is kept, so /opt/x/bin/prog gives /opt/x/bin/ and names can be appended directly.
    return program.substr(0, program.rfind('/') + 1);
}

} // namespace

int serve_command(results_store &store, arguments &args, const std::string &url)
{
    std::string folder = program_folder();
    void *module = nullptr;
    std::string failures;
    for (const std::string &path : {folder + module_name, folder + installed_folder + "/" + module_name}) {
        // RTLD_NOW makes an unresolved function fail here, with a message, not later while
        // serving.
        module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module)
            break;
        failures += std::string(failures.empty() ? "" : "; ") + dlerror();
    }
    if (!module)
        throw std::runtime_error("serve cannot load its module (" + failures + "); reinstall tarnovelix-qc");
    auto serve = reinterpret_cast<decltype(&tarnovelix_results_serve)>(dlsym(module, "tarnovelix_results_serve"));
    if (!serve)
        throw std::runtime_error(std::string("serve cannot load its module (") + dlerror() + ")");
    return serve(store, args, url);
}
