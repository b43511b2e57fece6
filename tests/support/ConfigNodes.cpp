/*
 * Links DisplayNode lists from short specs and converts the boot record between twelve integers
 * and bytes, with a text form of each. The list is built once in the constructor, and the vector
 * owns the nodes. The record functions work by shifts, so their result does not depend on the
 * host's byte order.
 */
#include "support/ConfigNodes.h"

#include <cstring>

NodeList::NodeList(std::initializer_list<NodeSpec> specs)
    : NodeList(std::vector<NodeSpec>(specs)) {}

NodeList::NodeList(const std::vector<NodeSpec> &specs) {
    for (const NodeSpec &s : specs) {
        auto node = std::make_unique<DisplayNode>();
        // Zeroing also leaves next null, so the last node ends the list.
        memset(node.get(), 0, sizeof(DisplayNode));
        snprintf(node->path, sizeof(node->path), "/sys/class/display/node%zu", mNodes.size());
        snprintf(node->mode, sizeof(node->mode), "%s", s.mode.c_str());
        node->type = s.type;
        node->property = s.property;
        node->connect = s.connect;
        node->enable = s.enable;
        // Each node has its own allocation, so these plain pointers stay valid when the vector
        // grows.
        if (!mNodes.empty()) mNodes.back()->next = node.get();
        mNodes.push_back(std::move(node));
    }
}

std::string NodeList::describe() const {
    std::string out;
    for (const auto &n : mNodes) {
        if (!out.empty()) out += "; ";
        out += typeName(n->type) + " c" + std::to_string(n->connect) + " e" +
               std::to_string(n->enable) + " " + n->mode;
    }
    return out;
}

std::string typeName(int type) {
    static const char *const kNames[] = {"?0", "TV", "YPbPr", "VGA", "HDMI", "LCD"};
    if (type >= 0 && type <= 5) return kNames[type];
    return "?" + std::to_string(type);
}

std::string recordBytes(const RecordFields &fields) {
    std::string out;
    for (int32_t f : fields) {
        const auto v = static_cast<uint32_t>(f);
        // Lowest byte first: 1920 is 0x780 and becomes 80 07 00 00.
        for (int shift = 0; shift < 32; shift += 8)
            out.push_back(static_cast<char>((v >> shift) & 0xff));
    }
    return out;
}

RecordFields recordFields(const std::string &bytes) {
    RecordFields out{};
    // Stops at a field whose four bytes are not all there: 10 bytes fill fields 0 and 1, and the
    // rest stay zero.
    for (size_t i = 0; i < out.size() && 4 * i + 3 < bytes.size(); ++i) {
        uint32_t v = 0;
        for (int b = 3; b >= 0; --b) v = (v << 8) | static_cast<unsigned char>(bytes[4 * i + b]);
        out[i] = static_cast<int32_t>(v);
    }
    return out;
}

std::string describe(const RecordFields &fields) {
    std::string out;
    for (size_t i = 0; i < fields.size(); ++i) {
        out += (i == 0 ? "" : i == 6 ? " | " : ",") + std::to_string(fields[i]);
    }
    return out;
}
