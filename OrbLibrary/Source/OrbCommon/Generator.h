// A lazy coroutine sequence: nothing of the body runs when it is made; it
// runs up to each co_yield as the consumer asks for the next value.
#pragma once

#include <coroutine>
#include <exception>
#include <optional>
#include <utility>

namespace OrbCommon {

// The generator holds the current value until the next request. Resume it
// on the thread that made it.
template <class T>
class Generator {
 public:
  struct promise_type {
    std::optional<T> current;
    Generator get_return_object() { return Generator(Handle::from_promise(*this)); }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
    std::suspend_always yield_value(T value) {
      current = std::move(value);
      return {};
    }
    void return_void() {}
    // An exception that leaves the body ends the sequence; it is kept.
    void unhandled_exception() { error = std::current_exception(); }
    std::exception_ptr error;
  };
  using Handle = std::coroutine_handle<promise_type>;

  Generator(Generator&& other) noexcept : m_handle(std::exchange(other.m_handle, {})) {}
  Generator& operator=(Generator&&) = delete;
  ~Generator() {
    if (m_handle) m_handle.destroy();
  }

  // The next value, or none once the sequence has ended (also when the body
  // threw: Error() then holds the exception).
  std::optional<T> Next() {
    if (!m_handle || m_handle.done()) return std::nullopt;
    m_handle.promise().current.reset();
    m_handle.resume();
    if (m_handle.done()) return std::nullopt;
    return std::move(m_handle.promise().current);
  }

  std::exception_ptr Error() const { return m_handle ? m_handle.promise().error : nullptr; }

 private:
  explicit Generator(Handle handle) : m_handle(handle) {}
  Handle m_handle;
};

}  // namespace OrbCommon
