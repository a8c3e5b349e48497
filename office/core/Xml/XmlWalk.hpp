#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/Xml/XmlDocument.hpp"

namespace Quvex::Office::Core {

// Iterative pre-order walk over the elements of `root`'s subtree (root included), with a call on
// entering and on leaving each element. Depth costs no stack. When `enter` returns a bool, false
// passes over the element's subtree and its leave.
template <class Node, class Enter, class Leave>
void WalkElements(Node* root, Enter&& enter, Leave&& leave) {
    if (!root) return;
    Node* n = root;
    while (n) {
        bool into = true;
        if constexpr (std::is_same_v<decltype(enter(n)), bool>)
            into = enter(n);
        else
            enter(n);
        if (Node* c = into ? n->FirstChildElement() : nullptr) {
            n = c;
            continue;
        }
        for (bool left = !into;; left = false) {
            if (!left) leave(n);
            if (n == root) return;
            if (Node* s = n->NextSiblingElement()) {
                n = s;
                break;
            }
            n = n->Parent;
        }
    }
}

// WalkElements over a piece of a tree: `first` and its later siblings, each with its subtree.
template <class Node, class Enter, class Leave>
void WalkElementsFrom(Node* first, Enter&& enter, Leave&& leave) {
    for (Node* n = first; n; n = n->NextSibling)
        if (n->IsElement()) WalkElements(n, enter, leave);
}

// Like WalkElements, over every node (text nodes too).
template <class Enter, class Leave>
void WalkNodes(const XmlNode* root, Enter&& enter, Leave&& leave) {
    if (!root) return;
    const XmlNode* n = root;
    while (n) {
        enter(n);
        if (n->FirstChild) {
            n = n->FirstChild;
            continue;
        }
        for (;;) {
            leave(n);
            if (n == root) return;
            if (n->NextSibling) {
                n = n->NextSibling;
                break;
            }
            n = n->Parent;
        }
    }
}

// The elements below `scope` in document order, leaving out every element for which `skip` is
// true together with its subtree.
template <class Skip, class Visit>
void VisitElementsOutside(const XmlNode* scope, Skip&& skip, Visit&& visit) {
    XmlNode* n = scope ? scope->NextInOrder(scope) : nullptr;
    while (n) {
        if (!n->IsElement()) {
            n = n->NextInOrder(scope);
        } else if (skip(n)) {
            n = n->NextSkippingChildren(scope);
        } else {
            visit(n);
            n = n->NextInOrder(scope);
        }
    }
}

// The text content of every element that `pick` selects, in document order, as slices of one
// buffer of all text: nested selections cost no second walk of their subtrees.
struct TextRanges {
    std::string Text;
    std::vector<std::pair<std::size_t, std::size_t>> Ranges;
    std::vector<const XmlNode*> Nodes;  // the element of each range

    std::string_view Of(std::size_t k) const {
        if (k >= Ranges.size()) return {};
        return std::string_view(Text).substr(Ranges[k].first, Ranges[k].second - Ranges[k].first);
    }
};

template <class Pick>
void CollectTextRanges(const XmlNode* root, Pick&& pick, TextRanges& out) {
    std::vector<std::pair<const XmlNode*, std::size_t>> open;
    WalkNodes(
        root,
        [&](const XmlNode* n) {
            if (n->Kind == XmlNodeKind::Text) {
                out.Text += n->Value();
            } else if (n->IsElement() && pick(n)) {
                open.emplace_back(n, out.Ranges.size());
                out.Ranges.emplace_back(out.Text.size(), out.Text.size());
                out.Nodes.push_back(n);
            }
        },
        [&](const XmlNode* n) {
            if (!open.empty() && open.back().first == n) {
                out.Ranges[open.back().second].second = out.Text.size();
                open.pop_back();
            }
        });
}

}  // namespace Quvex::Office::Core
