// A list of texts that takes each text once. Past a few, the texts held are found through an
// index of the list's places, so that a unit with many notes (a file's, which each of its units
// carries) costs their number, not its square.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace quvex::gettext_interchange {

class HeldTexts {
 public:
  // Every text in `list` counts as held, whenever it came; the list outlives this.
  explicit HeldTexts(std::vector<std::string>& list)
      : list_(list), index_(0, Hash{}, Equal{&list, &pending_}) {}
  HeldTexts(const HeldTexts&) = delete;
  HeldTexts& operator=(const HeldTexts&) = delete;

  bool contains(std::string_view text) {
    if (linear()) return std::find(list_.begin(), list_.end(), text) != list_.end();
    return index_.contains(probe(text));
  }
  // Room for `more` texts, when as many may come.
  void reserve(std::size_t more) {
    list_.reserve(list_.size() + more);
    if (list_.size() + more > kLinear) index_.reserve(list_.size() + more);
  }
  // Appends a text not held yet; true when it did.
  template <class S>
  bool add(S&& text) {
    if (linear()) {
      if (std::find(list_.begin(), list_.end(), std::string_view(text)) != list_.end()) return false;
      list_.emplace_back(std::forward<S>(text));
      return true;
    }
    // The text takes the next place if it is new: one lookup, in which that place reads it.
    pending_ = text;
    if (!index_.insert(Place{probe(pending_).hash, list_.size()}).second) return false;
    list_.emplace_back(std::forward<S>(text));
    ++indexed_;
    return true;
  }

 private:
  static constexpr std::size_t kLinear = 16;
  // A place of the list with the hash of its text, and a text looked up with its own: each text
  // is hashed once.
  struct Place {
    std::size_t hash, i;
  };
  struct Probe {
    std::size_t hash;
    std::string_view text;
  };
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(const Place& p) const { return p.hash; }
    std::size_t operator()(const Probe& p) const { return p.hash; }
  };
  struct Equal {
    using is_transparent = void;
    const std::vector<std::string>* list;
    const std::string_view* pending;  // the text of the place after the list's last
    std::string_view at(const Place& p) const { return p.i < list->size() ? std::string_view((*list)[p.i]) : *pending; }
    bool operator()(const Place& a, const Place& b) const { return at(a) == at(b); }
    bool operator()(const Probe& a, const Place& b) const { return a.text == at(b); }
    bool operator()(const Place& a, const Probe& b) const { return at(a) == b.text; }
  };
  static Probe probe(std::string_view text) { return {std::hash<std::string_view>{}(text), text}; }

  // Whether the texts are few enough to be looked through; past them, the index takes in the
  // places it lacks.
  bool linear() {
    if (indexed_ == 0 && list_.size() <= kLinear) return true;
    for (; indexed_ < list_.size(); ++indexed_) index_.insert(Place{probe(list_[indexed_]).hash, indexed_});
    return false;
  }

  std::vector<std::string>& list_;
  std::string_view pending_;
  std::unordered_set<Place, Hash, Equal> index_;
  std::size_t indexed_ = 0;  // the places of the list in the index
};

}  // namespace quvex::gettext_interchange
