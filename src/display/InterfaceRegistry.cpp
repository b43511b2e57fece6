/*
 * Builds the two display lists from the entries of the sysfs display folder and answers lookups on
 * them. scan turns each entry into a node, has NodeAttributes fill in its identity and state, and
 * hands it to add, which picks the list from the node's property and the place in it from its
 * type. find and list then walk those same chains, and clear deletes them. There is no locking in
 * here, so callers must keep a lookup from overlapping a scan or a clear.
 */
#include "display/InterfaceRegistry.h"

#include <dirent.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "base/AccessTrace.h"
#include "display/NodeAttributes.h"
#include "display/NodePaths.h"
#include "io/RootedPath.h"
#include "platform/Log.h"

namespace {

constexpr const char *kTag = "Displaymanager";
constexpr const char *kDisplayDir = "/sys/class/display/";

// Shown where an interface of unrecognised type needs a name.
constexpr const char *kUnknownName = "Unknown";

// Closes the folder on every way out of scan, the early returns included. unique_ptr does not call
// its deleter for a null pointer, so a failed opendir is not closed.
struct DirCloser {
    void operator()(DIR *dir) const { closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

}  // namespace

const char *InterfaceRegistry::typeToName(int type) {
    switch (type) {
        case IFACE_TV:
            return "TV";
        case IFACE_YPBPR:
            return "YPbPr";
        case IFACE_VGA:
            return "VGA";
        case IFACE_HDMI:
            return "HDMI";
        case IFACE_LCD:
            return "LCD";
        default:
            return nullptr;
    }
}

int InterfaceRegistry::nameToType(const char *name) {
    if (name == nullptr) return IFACE_UNKNOWN;
    // The loop relies on every value from IFACE_TV to IFACE_LCD having a name: a gap would make
    // typeToName return null and pass it to strcmp. A type added to the range needs its case there
    // too.
    for (int type = IFACE_TV; type <= IFACE_LCD; ++type)
        if (strcmp(name, typeToName(type)) == 0) return type;
    return IFACE_UNKNOWN;
}

const char *InterfaceRegistry::listName(int type) {
    const char *name = typeToName(type);
    return name != nullptr ? name : kUnknownName;
}

// A null or unrecognised name becomes IFACE_UNKNOWN, so it finds the first node whose own type was
// not recognised, if the list has one, and null otherwise.
DisplayNode *InterfaceRegistry::find(int display, const char *iface) const {
    const int type = nameToType(iface);
    DisplayNode *node = list(display);
    while (node != nullptr && node->type != type) node = node->next;
    return node;
}

// Pointers obtained from list or find dangle after this. Both heads are reset through their
// addresses, so a second call finds empty lists and does nothing.
void InterfaceRegistry::clear() {
    for (DisplayNode **head : {&mMain, &mAux}) {
        DisplayNode *node = *head;
        while (node != nullptr) {
            DisplayNode *next = node->next;
            delete node;
            node = next;
        }
        *head = nullptr;
    }
}

// Adds to whatever the lists already hold, so a repeated scan needs a clear first or its
// interfaces appear twice. On -1 the nodes added before the failure stay listed.
int InterfaceRegistry::scan() {
    const RootedPath displayDir(kDisplayDir);
    AccessTrace::file(displayDir.c_str(), "list");
    DirHandle dir(opendir(displayDir.c_str()));
    if (!dir) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "[%s] Cannot open sysfs display node",
                            "readSysfs");
        return -1;
    }
    const size_t dirLen = strlen(kDisplayDir);
    const size_t longestSuffix = strlen("/property");
    // errno is cleared on each pass because the attribute reads for the previous entry may have
    // left a value in it.
    for (;;) {
        // readdir tells the end of the folder from a failure only by errno.
        errno = 0;
        const struct dirent *entry = readdir(dir.get());
        if (entry == nullptr) {
            if (errno == 0) break;
            __android_log_print(ANDROID_LOG_ERROR, kTag, "[%s] [errno=%s] cannot read %s",
                                "readSysfs", strerror(errno), kDisplayDir);
            return -1;
        }
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
        // Every attribute path of the node must fit its 256-byte buffer.
        if (dirLen + strlen(entry->d_name) + longestSuffix >= kDisplayPathMax) {
            __android_log_print(ANDROID_LOG_ERROR, kTag, "[%s] entry name too long, skipped: %s",
                                "readSysfs", entry->d_name);
            continue;
        }
        // The fields start from their initial values, and type, property, enable, connect and mode
        // keep them when their attribute cannot be read.
        DisplayNode *node = new (std::nothrow) DisplayNode{};
        if (node == nullptr) {
            __android_log_print(ANDROID_LOG_ERROR, kTag,
                                "[%s] Cannot malloc memory for display node", "readSysfs");
            return -1;
        }
        NodePaths::join(node->path, sizeof(node->path), {kDisplayDir, entry->d_name});

        // The identity has to come first: the enable step finds the LED by the node's name, and
        // add sorts by property and type.
        NodeAttributes::readIdentity(node);

        NodeAttributes::operateIfaceEnable(node, 0);
        NodeAttributes::readConnect(node);
        // A disconnected interface is not on, whatever the driver says.
        if (node->connect == 0 && node->enable == 1) node->enable = 0;
        NodeAttributes::operateIfaceMode(node, 0, node->mode);
        add(node);
    }
    return 0;
}

void InterfaceRegistry::add(DisplayNode *node) {
    __android_log_print(ANDROID_LOG_DEBUG, kTag,
                        "[%s] display %d iface %s connect %d enable %d mode %s\n",
                        "display_list_add", node->property, listName(node->type), node->connect,
                        node->enable, node->mode);
    node->next = nullptr;
    DisplayNode **head = node->property == 0 ? &mMain : &mAux;
    if (*head == nullptr) {
        *head = node;
        return;
    }
    if (node->type > (*head)->type) {
        node->next = *head;
        *head = node;
        return;
    }
    // Nodes of equal type are passed, so they stay in the order they were added. HDMI added to
    // LCD, HDMI, TV goes past both LCD and the first HDMI and lands before TV.
    DisplayNode *at = *head;
    while (at->next != nullptr && at->next->type >= node->type) at = at->next;
    node->next = at->next;
    at->next = node;
}
