// The key names as a tree of what has been read of them: node 0 is "<",
// each further character leads to a node of its own, and a node where a
// name is complete gives its code at the ">". Reading a name that way finds
// the first equal text of the key-name table, as comparing each would.
#pragma once

#include "capcheck/notation.h"

namespace capcheck_keys {

struct key_tree {
    static constexpr int most = 128;
    int count = 1;
    char last[most]{};  // the character that leads to the node
    int parent[most]{};
    int code[most]{};  // 0 where no name ends
};

constexpr int child_of(const key_tree& t, int node, int c)
{
    for (int i = 1; i < t.count; ++i)
        if (t.parent[i] == node && t.last[i] == c)
            return i;
    return 0;
}

constexpr key_tree make_key_tree()
{
    key_tree t{};
    for (int k = 0; k < key_count; ++k) {
        int node = 0;
        for (const char* c = key_names[k] + 1; *c != '>'; ++c) {
            int next = child_of(t, node, *c);
            if (next == 0) {
                next = t.count++;
                t.last[next] = *c;
                t.parent[next] = node;
            }
            node = next;
        }
        t.code[node] = first_key_code + k;
    }
    return t;
}

inline constexpr key_tree keys = make_key_tree();

}  // namespace capcheck_keys
