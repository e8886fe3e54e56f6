// The node directory and options from the environment and the arguments;
// the usage text and the title lines.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "door/door.h"
#include "kit/context/context.h"
#include "kit/host/host.h"
#include "kit/output/output.h"
#include "platform/platform.h"

namespace {

// Searching the argument without copying it upper-cased keeps any length safe.
bool hasoption(std::string_view arg, std::string_view option) {
    if (arg.size() < option.size()) return false;
    for (size_t at = 0; at + option.size() <= arg.size(); ++at)
        if (samenocase(arg.data() + at, option.data(), option.size())) return true;
    return false;
}

// Host directories end in a separator so file names join by concatenation.
// An empty value stays empty: there is no directory to name then. A value
// too long for node_dir is cut; with no room left it gets no separator and
// the loader reports the path it could not open.
void setnodedir(const char* value) {
    constexpr size_t cap = sizeof ctx.node_dir - 1;
    size_t len = strnlen(value, cap);
    std::memcpy(ctx.node_dir, value, len);
    ctx.node_dir[len] = '\0';
    if (len == 0) return;
    char last = ctx.node_dir[len - 1];
    if (last != '/' && last != '\\' && len < cap) {
        ctx.node_dir[len] = '/';
        ctx.node_dir[len + 1] = '\0';
    }
}

// The drop file itself as the argument (as some hosts pass it): its
// directory is the node directory. True when arg names one.
bool setdropfile(const char* arg) {
    const char* name = arg;
    for (const char* p = arg; *p; ++p)
        if (*p == '/' || *p == '\\') name = p + 1;
    if (std::strlen(name) >= sizeof ctx.drop_file || !isdropfilename(name)) return false;
    if (name == arg) {
        setnodedir("./");
    } else {
        char dir[sizeof ctx.node_dir];
        const size_t len = static_cast<size_t>(name - arg);
        std::snprintf(dir, sizeof dir, "%.*s", static_cast<int>(len < sizeof dir ? len : sizeof dir - 1), arg);
        setnodedir(dir);
    }
    std::snprintf(ctx.drop_file, sizeof ctx.drop_file, "%s", name);
    return true;
}

constexpr std::string_view OPTION_NAMES[] = {"NOASK", "FORCE", "NEW", "UTF8"};

// True when every part between the slashes is an option's name, as in
// /NOASK/FORCE.
bool onlyoptions(std::string_view arg) {
    while (!arg.empty()) {
        const size_t slash = arg.find('/', 1);
        const size_t from = arg[0] == '/' ? 1 : 0;
        const std::string_view part = arg.substr(from, slash == std::string_view::npos ? slash : slash - from);
        bool known = part.empty();
        for (std::string_view o : OPTION_NAMES)
            known = known || (part.size() == o.size() && samenocase(part.data(), o.data(), o.size()));
        if (!known) return false;
        if (slash == std::string_view::npos) break;
        arg.remove_prefix(slash);
    }
    return true;
}

// A slash after the first character and a parent directory that exists:
// the argument names a place in a real tree (.../node9, .../door32.sys.tmp)
// and is meant as the node directory, even where there is none, so that
// the loader names it rather than the door running on SBBSNODE's node.
bool placeinatree(const char* arg) {
    const char* slash = std::strrchr(arg, '/');
    if (slash == nullptr || slash == arg || onlyoptions(arg)) return false;
    char parent[2 * sizeof ctx.node_dir];
    const auto len = static_cast<size_t>(slash - arg);
    if (len >= sizeof parent) return false;
    std::memcpy(parent, arg, len);
    parent[len] = '\0';
    return plat_isdir(parent);
}

}  // namespace

bool parsecommandline(int argc, char** argv, DoorOptions* options) {
    *options = 0;
    ctx.node_dir[0] = '\0';
    ctx.drop_file[0] = '\0';
    const char* env = plat_getenv("SBBSNODE");
    if (env) setnodedir(env);

    if (argc > 1 && argv[1][0] == '/' && argv[1][1] == '?' && argv[1][2] == '\0') return false;

    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (setdropfile(arg)) continue;
        // A path such as /bbs/node1/ holds slashes and still names the node.
        // No option ends in a separator, so such an argument is a directory
        // even when it does not exist; the loader then says it can't open it.
        const size_t len = std::strlen(arg);
        const bool dirlike = len > 0 && (arg[len - 1] == '/' || arg[len - 1] == '\\');
        if (std::strchr(arg, '/') == nullptr || dirlike || plat_isdir(arg) || placeinatree(arg)) {
            setnodedir(arg);
            ctx.drop_file[0] = '\0';
            continue;
        }
        if (hasoption(arg, "/NOASK")) *options |= OPT_NOASK;
        if (hasoption(arg, "/FORCE")) {
            *options &= static_cast<DoorOptions>(~OPT_NOASK);
            *options |= OPT_FORCE;
        }
        if (hasoption(arg, "/NEW")) *options |= OPT_NEW;
        if (hasoption(arg, "/UTF8")) *options |= OPT_UTF8;
    }
    return true;
}

void sendusage() {
    // VOVU is the name of the kit the door is built on (kit/), KIT_VERSION
    // its version.
    sendf("\r\nKorvel Bulletins v%s/VOVU v%s  %s", KV_VERSION, KIT_VERSION, KV_NOTICE);
    sendstr("\r\nUsage: KVNOTES [options]\r\n");
    sendstr("\r\nOptions: /NOASK = Don't ask to see the bulletin menu\r\n");
    sendstr("         /FORCE = Force users to read new bulletins\r\n");
    sendstr("         /NEW   = Only enter the bulletins menu if there are new bulletins\r\n");
}

void sendtitle(bool closing) {
    sendf(CA_NORMAL "Korvel Bulletins v%s  %s%s", KV_VERSION, KV_NOTICE, closing ? "\r\n" : "");
}
