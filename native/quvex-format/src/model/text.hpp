// The text of a map value: a string of its own, or one immutable text that many records hold at
// once (what an ancestor of many units contributes to each of them, made once). Reads see a
// std::string either way; any change first gives the value a string of its own.
#pragma once

#include <atomic>
#include <compare>
#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace quvex {

class Text {
 public:
  // One immutable text that many values hold at once, freed by the last. Counted in place, and
  // freed out of line: a value's teardown is then a test and, for shared ones only, a call.
  class Shared {
   public:
    Shared() = default;
    static Shared make(std::string text) {
      Shared s;
      s.node_ = new Node{{1}, std::move(text)};
      return s;
    }
    Shared(const Shared& o) noexcept : node_(o.node_) {
      if (node_) node_->refs.fetch_add(1, std::memory_order_relaxed);
    }
    Shared(Shared&& o) noexcept : node_(std::exchange(o.node_, nullptr)) {}
    Shared& operator=(Shared o) noexcept {
      std::swap(node_, o.node_);
      return *this;
    }
    ~Shared() {
      if (node_) drop(node_);
    }
    void reset() noexcept {
      if (node_) drop(std::exchange(node_, nullptr));
    }
    const std::string* get() const { return node_ ? &node_->text : nullptr; }
    const std::string& operator*() const { return node_->text; }
    const std::string* operator->() const { return &node_->text; }
    explicit operator bool() const { return node_ != nullptr; }

   private:
    struct Node {
      std::atomic<std::size_t> refs;
      const std::string text;
    };
    [[gnu::noinline]] static void drop(Node* n) noexcept {
      if (n->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete n;
    }
    Node* node_ = nullptr;
  };

  Text() = default;
  Text(std::string&& s) : own_(std::move(s)) {}
  Text(const std::string& s) : own_(s) {}
  Text(std::string_view s) : own_(s) {}
  Text(const char* s) : own_(s) {}
  Text(const char* s, std::size_t n) : own_(s, n) {}
  static Text shared(Shared s) {
    Text t;
    t.shared_ = std::move(s);
    return t;
  }

  const std::string& str() const { return shared_ ? *shared_ : own_; }
  operator const std::string&() const { return str(); }
  operator std::string_view() const { return str(); }
  // The text shared with other values, or null when this one is its own.
  const Shared& shared_text() const { return shared_; }

  // Reads, as std::string's.
  std::size_t size() const { return str().size(); }
  std::size_t length() const { return str().size(); }
  bool empty() const { return str().empty(); }
  const char* data() const { return str().data(); }
  const char* c_str() const { return str().c_str(); }
  // The room this value holds for itself: none while its text is shared.
  std::size_t capacity() const { return shared_ ? 0 : own_.capacity(); }
  std::string::const_iterator begin() const { return str().begin(); }
  std::string::const_iterator end() const { return str().end(); }
  char operator[](std::size_t i) const { return str()[i]; }
  char front() const { return str().front(); }
  char back() const { return str().back(); }
  std::string substr(std::size_t pos, std::size_t n = std::string::npos) const { return str().substr(pos, n); }
  template <class T>
  std::size_t find(const T& t, std::size_t pos = 0) const {
    return str().find(t, pos);
  }
  template <class T>
  std::size_t rfind(const T& t, std::size_t pos = std::string::npos) const {
    return str().rfind(t, pos);
  }
  template <class T>
  bool starts_with(const T& t) const {
    return str().starts_with(t);
  }
  template <class T>
  bool ends_with(const T& t) const {
    return str().ends_with(t);
  }

  // Changes: the value's own string, a shared text copied into it first.
  std::string& edit() {
    if (shared_) {
      own_ = *shared_;
      shared_.reset();
    }
    return own_;
  }
  Text& operator=(std::string&& s) {
    own_ = std::move(s);
    shared_.reset();
    return *this;
  }
  // Into the room the value has, as a string's assignment would.
  Text& operator=(const std::string& s) { return *this = std::string_view(s); }
  Text& operator=(std::string_view s) {
    shared_.reset();
    own_.assign(s);
    return *this;
  }
  Text& operator=(const char* s) { return *this = std::string_view(s); }
  template <class T>
  Text& operator+=(const T& t) {
    edit() += t;
    return *this;
  }
  template <class... A>
  Text& append(A&&... a) {
    edit().append(std::forward<A>(a)...);
    return *this;
  }
  template <class... A>
  Text& assign(A&&... a) {
    shared_.reset();
    own_.assign(std::forward<A>(a)...);
    return *this;
  }
  void push_back(char c) { edit().push_back(c); }
  void clear() {
    shared_.reset();
    own_.clear();
  }
  void reserve(std::size_t n) { edit().reserve(n); }

  friend bool operator==(const Text& a, const Text& b) { return a.str() == b.str(); }
  friend bool operator==(const Text& a, const std::string& b) { return a.str() == b; }
  friend bool operator==(const Text& a, std::string_view b) { return std::string_view(a.str()) == b; }
  friend bool operator==(const Text& a, const char* b) { return a.str() == b; }
  friend std::strong_ordering operator<=>(const Text& a, const Text& b) { return a.str() <=> b.str(); }
  friend std::strong_ordering operator<=>(const Text& a, std::string_view b) {
    return std::string_view(a.str()) <=> b;
  }
  friend std::string operator+(const std::string& a, const Text& b) { return a + b.str(); }
  friend std::string operator+(const Text& a, std::string_view b) {
    std::string s = a.str();
    s += b;
    return s;
  }
  friend std::string operator+(const char* a, const Text& b) { return a + b.str(); }
  friend std::ostream& operator<<(std::ostream& os, const Text& t) { return os << t.str(); }

 private:
  std::string own_;
  Shared shared_;
};

}  // namespace quvex
