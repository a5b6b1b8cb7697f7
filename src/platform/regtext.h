#pragma once

#include "platform/registry.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

// One hive in memory and its text form, a registry export: "REGEDIT4", then a "[Root\Key]" section per key
// with its "Name"=... lines. Kept apart from the files and their locking so the text can be read and
// written without touching a disk.
namespace platform::regtext {

// The name as names compare: without regard to case, for ASCII and the CP1252 letters.
std::string Fold(const std::string& name);

// The backslash-separated parts of a key path; empty parts are dropped.
std::vector<std::string> SplitPath(const std::string& path);

struct Value {
    std::string name;
    uint32_t type = kRegNone;
    std::string data;
};

struct Node {
    std::string name;
    std::vector<Value> values;
    std::map<std::string, std::unique_ptr<Node>> children; // by folded name

    Node* Child(const std::string& childName) const
    {
        auto it = children.find(Fold(childName));
        return it == children.end() ? nullptr : it->second.get();
    }
    Node& AddChild(const std::string& childName)
    {
        auto& slot = children[Fold(childName)];
        if (!slot) {
            slot = std::make_unique<Node>();
            slot->name = childName;
        }
        return *slot;
    }
    Value* FindValue(const std::string& valueName)
    {
        std::string folded = Fold(valueName);
        for (Value& v : values)
            if (Fold(v.name) == folded)
                return &v;
        return nullptr;
    }
    void PutValue(const std::string& valueName, uint32_t type, std::string data)
    {
        if (Value* v = FindValue(valueName)) {
            v->type = type;
            v->data = std::move(data);
        } else {
            values.push_back(Value{valueName, type, std::move(data)});
        }
    }
};

// The key at path below root; null when it does not exist.
Node* Find(Node& root, const std::vector<std::string>& path);

// The text of a hive, lines ending in CR LF; a root without values gets no section of its own.
std::string FormatHive(const Node& root, RegHive hive);

// Reads text into root. False, with a message naming the line in error, when the text is no hive of ours
// (no header, a key outside the hive's root, a value line that cannot be read). Empty text is an empty hive.
[[nodiscard]] bool ParseHive(const std::string& text, RegHive hive, Node& root, std::string& error);

} // namespace platform::regtext
