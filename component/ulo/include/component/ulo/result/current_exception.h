#pragma once
// The catch-all at the end of every operation: the exception in flight becomes a result
// code, and one error record about it (the whole chain of nested exceptions, outermost
// first) goes to the trace.
//
//   } catch (...) {
//     return ulo::ResultFromCurrentException(tracer, "fde_pdk\tfde::Name(42) returned");
//   }

#include "component/ulo/result/result_code.h"
#include "component/ulo/util/trace/itracer.h"

namespace ulo {

// Call inside a catch handler. Classification, first match wins:
//   ResultCodeException and subclasses  short description  its "ulo.result" (*)
//   other ulo::Exception                short description  0x80000151
//   other ulo::exception                what()             its result code (*)
//   std::bad_alloc                      what()             0x80000041
//   std::bad_cast                       what()             0x80000047
//   std::length_error                   what()             0x8000005C
//   std::out_of_range                   what()             0x8000005E
//   std::invalid_argument               what()             0x80000046
//   any other std::exception            what()             0x80000151
//   anything else                       "unknown exception" 0x80000072
// (*) a code that is not a failure becomes 0x80000152. Without an exception in flight the
// result is 0x80000150. The short description of a ulo::Exception is its message, ". At ",
// the source file, "(", the line, ") ".
// `tracer` may be null (no record); `prefix` (8-bit, may be null) starts the record,
// followed by one space. Never throws; a failure while writing only loses text.
ResultCode ResultFromCurrentException(ITracer* tracer, const char* prefix) noexcept;

}  // namespace ulo
