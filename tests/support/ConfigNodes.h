#pragma once
// Test helpers for the saved configuration and the boot parameter record:
// display node lists built from short descriptions, and the 48-byte record
// as twelve little-endian integers, laid out independently of the daemon.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "display/DisplayNode.h"

// One node: type, display index, connect and enable state, mode text.
struct NodeSpec {
    int type;
    int property;
    int connect;
    int enable;
    std::string mode;
};

// A singly linked, zero-filled node list in the order given.
class NodeList {
  public:
    NodeList() = default;
    NodeList(std::initializer_list<NodeSpec> specs);
    explicit NodeList(const std::vector<NodeSpec> &specs);

    DisplayNode *head() { return mNodes.empty() ? nullptr : mNodes.front().get(); }
    DisplayNode &operator[](size_t i) { return *mNodes.at(i); }
    // "HDMI c1 e1 1920x1080p-60" per node, joined by "; ".
    std::string describe() const;

  private:
    std::vector<std::unique_ptr<DisplayNode>> mNodes;
};

// The short name of an interface type ("TV" ... "LCD", else "?N").
std::string typeName(int type);

using RecordFields = std::array<int32_t, 12>;  // hdmi xres..reserved, tve xres..reserved
// The record's bytes, little-endian, as the boot loader lays them out.
std::string recordBytes(const RecordFields &fields);
// The twelve fields of the first 48 bytes (bytes must hold at least 48).
RecordFields recordFields(const std::string &bytes);
std::string describe(const RecordFields &fields);
