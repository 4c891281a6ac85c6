// Must not compile: the field list of `Incomplete` leaves out `b`, and writing
// or reading a record asserts that its list names every member. Built only by
// the test json_incomplete_field_list, which expects the check's message.
#include <cstdint>
#include <string>

#include "quarn/json/codec.hpp"

namespace {

struct Incomplete {
  std::uint32_t a = 0;
  std::string b;
};

}  // namespace

template <>
struct quarn_json::JsonFields<Incomplete> {
  template <class V, class R>
  static constexpr void visit(V& v, R& r) {
    v("a", r.a);
  }
};

quarn_json::Json written_incomplete_record() { return quarn_json::write_json(Incomplete{}); }
