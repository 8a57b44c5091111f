// Hands the exception an exception_ptr holds to the first of a list of typed handlers that takes
// it, as a ladder of catch clauses would, and returns what that handler returns.
//
//   const std::string text = dispatchError(error,
//       [](const InstallerFailureError& failure) { return failure.reason(); },
//       [](const PlatformError& platform) { return std::string(platform.what()); },
//       [] { return std::string("unknown"); });  // anything else; optional, and only last
//
// A handler takes one parameter, the exception type it catches (by reference), or none, to take
// whatever the earlier ones did not. Without such a last handler an error no handler takes is
// thrown again, unchanged. A handler may throw; that leaves the dispatch as it would leave a
// catch clause. The pointer must not be null.
#pragma once

#include <cassert>
#include <exception>
#include <type_traits>

namespace corvane {
namespace detail {

template <class F>
struct ErrorHandlerTraits : ErrorHandlerTraits<decltype(&F::operator())> {};
template <class C, class R, class A>
struct ErrorHandlerTraits<R (C::*)(A) const> {
  using Caught = A;
  using Result = R;
};
template <class C, class R>
struct ErrorHandlerTraits<R (C::*)() const> {
  using Caught = void;
  using Result = R;
};

template <class Result, class Handler, class... Rest>
Result dispatchErrorTo(const std::exception_ptr& error, Handler& handler, Rest&... rest) {
  using Caught = typename ErrorHandlerTraits<Handler>::Caught;
  if constexpr (std::is_void_v<Caught>) {
    static_assert(sizeof...(Rest) == 0, "the handler that takes anything comes last");
    return handler();
  } else {
    static_assert(std::is_reference_v<Caught>, "handlers take their exception by reference");
    try {
      std::rethrow_exception(error);
    } catch (Caught caught) {
      return handler(caught);
    } catch (...) {
      // Not this handler's type: the next one's turn, outside this catch clause.
    }
    if constexpr (sizeof...(Rest) > 0) {
      return dispatchErrorTo<Result>(error, rest...);
    } else {
      std::rethrow_exception(error);
    }
  }
}

}  // namespace detail

template <class First, class... Rest>
auto dispatchError(const std::exception_ptr& error, First first, Rest... rest) ->
    typename detail::ErrorHandlerTraits<First>::Result {
  assert(error);
  return detail::dispatchErrorTo<typename detail::ErrorHandlerTraits<First>::Result>(error, first,
                                                                                     rest...);
}

}  // namespace corvane
