// Formatting: printf-style (FormatA / FormatW) and the "{index,width:format}"
// placeholder formatter over UTF-8 templates.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace LoginSDK {

// The formatted text; empty when the format cannot be applied.
std::string FormatA(const char* format, ...);
std::u16string FormatW(const char16_t* format, ...);

}  // namespace LoginSDK

namespace utilbase {

class ArgBase {
 public:
  virtual ~ArgBase();
  // `format` is the placeholder's text after ":"; both kinds ignore it.
  virtual void Write(std::ostream& out, const std::string& format) const = 0;
};

template <class T>
class Arg;

template <>
class Arg<std::string> final : public ArgBase {
 public:
  explicit Arg(std::string value) : value_(std::move(value)) {}
  void Write(std::ostream& out, const std::string& format) const override;

 private:
  std::string value_;
};

template <>
class Arg<int64_t> final : public ArgBase {
 public:
  explicit Arg(int64_t value) : value_(value) {}
  void Write(std::ostream& out, const std::string& format) const override;

 private:
  int64_t value_;
};

using ArgList = std::vector<std::unique_ptr<ArgBase>>;

std::string Format(const std::string& templ, const ArgList& args);

inline std::unique_ptr<ArgBase> MakeArg(std::string value) {
  return std::make_unique<Arg<std::string>>(std::move(value));
}
inline std::unique_ptr<ArgBase> MakeArg(const char* value) { return MakeArg(std::string(value)); }
template <class N>
  requires std::is_integral_v<N>
std::unique_ptr<ArgBase> MakeArg(N value) {
  return std::make_unique<Arg<int64_t>>(static_cast<int64_t>(value));
}

// The arguments live until the formatter returns.
template <class... Args>
  requires(!(std::is_same_v<std::remove_cvref_t<Args>, ArgList> || ...))
std::string Format(const std::string& templ, Args&&... args) {
  ArgList list;
  (list.push_back(MakeArg(std::forward<Args>(args))), ...);
  return Format(templ, list);
}

}  // namespace utilbase
