#include "PluginEditor.h"

#if defined(__linux__)
 #include <dirent.h>
 #include <dlfcn.h>
 #include <sys/stat.h>
 #include <unistd.h>

 #include <cstdlib>
 #include <fstream>
 #include <iterator>
 #include <string>
#endif

namespace
{
constexpr const char* webViewFolderName = "Tavrel_WebView";

#if defined(__linux__)
// The temporary directory is shared by every user of the machine: each gets a
// folder of their own, named with their user id.
std::string webViewFolderNameOfThisUser()
{
    return std::string(webViewFolderName) + "-" + std::to_string(::geteuid());
}
#endif
} // namespace

juce::File getWebViewDataFolder()
{
#if defined(__linux__)
    const juce::String name(webViewFolderNameOfThisUser());
#else
    const juce::String name(webViewFolderName);
#endif
    return juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile(name);
}

void keepWebKitLoaded()
{
#if defined(__linux__)
    // JUCE opens WebKit's libraries in the host's own process with the first
    // web view and closes them when its GUI shuts down, which a host does when
    // it lets go of the plug-in. WebKit's memory scavenger runs a thread of its
    // own that keeps waking for a while after the library is loaded; unmapping
    // the code under it crashes the host. Marking the libraries as never to be
    // unloaded keeps that code in place for the life of the process; they are
    // not loaded here if JUCE has not loaded them.
    for (const char* library : { "libwebkit2gtk-4.1.so", "libjavascriptcoregtk-4.1.so", "libwebkit2gtk-4.0.so",
                                 "libjavascriptcoregtk-4.0.so" })
        if (void* handle = dlopen(library, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE))
            dlclose(handle);
#endif
}

#if defined(__linux__)
namespace
{
// On Linux JUCE runs WebKitGTK in a helper process: either a small launcher
// that loads this library, or the host program itself, started again with
// "--juce-gtkwebkitfork-child" among its arguments. WebKit keeps the page's
// local storage under $XDG_DATA_HOME/<program name> and its caches under
// $XDG_CACHE_HOME/<program name>, and the launcher's name is a fresh temporary
// file name at every opening: the storage would start empty every time and a
// new pair of folders would pile up in the user's home. So, in that helper
// process only and before GTK starts, both folders are pointed into this
// user's "Tavrel_WebView-<user id>" folder and the program name is fixed. The
// host's own process is never touched.
constexpr const char* webKitHelperFlag = "--juce-gtkwebkitfork-child";
constexpr const char* webKitProgramName = "Tavrel";

bool isWebKitHelperProcess()
{
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    const std::string commandLine((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());

    // Arguments are separated by zero bytes.
    for (std::size_t start = 0; start < commandLine.size();)
    {
        const auto end = commandLine.find('\0', start);
        const auto length = (end == std::string::npos ? commandLine.size() : end) - start;
        if (commandLine.compare(start, length, webKitHelperFlag) == 0)
            return true;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return false;
}

// The same folder as getWebViewDataFolder(), worked out without JUCE: this runs
// during static initialisation, before JUCE's own statics can be relied on.
std::string temporaryDirectoryPath()
{
    std::string temporary = "/tmp";
    if (const char* fromEnvironment = std::getenv("TMPDIR"); fromEnvironment != nullptr && *fromEnvironment != 0)
        temporary = fromEnvironment;
    while (temporary.size() > 1 && temporary.back() == '/')
        temporary.pop_back();
    return temporary;
}

// A real folder (not a link to one), owned by this user, that no one else
// may read, enter or write.
bool isPrivateFolder(const std::string& path)
{
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::geteuid()
           && (status.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

// The first by name of this user's private fallback folders that earlier
// openings made ("<name>-" and six random characters), or empty. Only this
// user can own a private folder of theirs, so nothing in it is anyone else's.
std::string earlierFallbackFolder(const std::string& temporary, const std::string& prefix)
{
    std::string found;
    if (DIR* directory = ::opendir(temporary.c_str()))
    {
        while (const dirent* entry = ::readdir(directory))
        {
            const std::string name = entry->d_name;
            if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0
                && (found.empty() || name < found) && isPrivateFolder(temporary + "/" + name))
                found = name;
        }
        ::closedir(directory);
    }
    return found.empty() ? found : temporary + "/" + found;
}

// This user's folder in the temporary directory, made if need be. Anyone may
// make that name first: a folder open to others would let them read the page's
// storage, and a link would send WebKit's writes where they chose. Then a
// private fallback of this user's own is used instead, never that one: the
// one an earlier opening made, so that the storage persists and fallbacks do
// not pile up, or a fresh one. Empty when not even that can be made.
std::string privateWebViewDataFolder()
{
    const auto temporary = temporaryDirectoryPath();
    const auto folder = temporary + "/" + webViewFolderNameOfThisUser();
    ::mkdir(folder.c_str(), 0700);
    if (isPrivateFolder(folder))
        return folder;

    if (auto earlier = earlierFallbackFolder(temporary, webViewFolderNameOfThisUser() + "-"); ! earlier.empty())
        return earlier;

    auto fresh = folder + "-XXXXXX";
    if (::mkdtemp(fresh.data()) != nullptr && isPrivateFolder(fresh))
        return fresh;
    return {};
}

void setProgramNameThroughGLib()
{
    // GLib is looked up at run time: the plug-in does not link it, and in the
    // helper GTK loads the same library a moment later. The handle stays open
    // so that GLib keeps the name.
    void* glib = dlopen("libglib-2.0.so.0", RTLD_NOW | RTLD_GLOBAL);
    if (glib == nullptr)
        return;

    using SetProgramName = void (*)(const char*);
    if (auto* setProgramName = reinterpret_cast<SetProgramName>(dlsym(glib, "g_set_prgname")))
        setProgramName(webKitProgramName);
}

void prepareWebKitHelperProcess()
{
    if (! isWebKitHelperProcess())
        return;

    // Without a private folder WebKit keeps to its own places in the home
    // folder, one pair of them under the fixed program name.
    if (const auto folder = privateWebViewDataFolder(); ! folder.empty())
    {
        // Made here because some of the helper's libraries (the GL shader
        // cache) only use a cache folder that already exists.
        for (const char* part : { "data", "cache" })
            ::mkdir((folder + "/" + part).c_str(), 0700);

        ::setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (folder + "/cache").c_str(), 1);
    }
    setProgramNameThroughGLib();
}

const bool webKitHelperPrepared = (prepareWebKitHelperProcess(), true);
} // namespace
#endif
