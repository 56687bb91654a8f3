// What the library throws. Every failure of a run is one of these, or
// std::bad_alloc when the machine runs out of memory, whichever thread of the
// run met it; nothing under src/api prints, exits or aborts. A binding maps
// them to its language's conditions: InputError is the caller's data (fix the
// input and call again), Cancelled is the caller's own stop, ResourceError a
// thread the system would not start, InternalError is a fault of this library
// (report it).
#pragma once

#include <stdexcept>
#include <string>

namespace polychoric::api {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The input cannot be analysed. what() is one line naming what is wrong and
// where; the accessors give the same place as figures (empty or 0 when not
// known): the file and its 1-based line for data read from a file, the
// 1-based column of an items array (or of the file's header), the item's
// name (or "x"/"y" for the two variables of a pair), the 1-based respondent
// (row), and the 1-based cell of a table of counts (x's category, y's).
struct InputPlace {
    std::string file = {};
    int line = 0;
    int column = 0;
    std::string item = {};
    int row = 0;
    int cell_x = 0;
    int cell_y = 0;
};

class InputError : public Error {
public:
    using Where = InputPlace;
    explicit InputError(const std::string& what, Where where = {}) : Error(what), where_(std::move(where)) {}

    const Where& where() const { return where_; }
    const std::string& file() const { return where_.file; }
    int line() const { return where_.line; }
    int column() const { return where_.column; }
    const std::string& item() const { return where_.item; }
    int row() const { return where_.row; }
    int cell_x() const { return where_.cell_x; }
    int cell_y() const { return where_.cell_y; }

private:
    Where where_;
};

// A fault of the library, not of the input: a broken invariant, an index out
// of range, an exception nobody expected. what() says what it was.
class InternalError : public Error {
public:
    using Error::Error;
};

// The system refused the run something it needs other than memory: a thread
// (std::system_error when one cannot be started). Neither the input's fault
// nor the library's; what() says what was refused. Fewer threads, or a
// machine less loaded, may do.
class ResourceError : public Error {
public:
    using Error::Error;
};

// The run was stopped through its CancelFlag. Nothing is returned; every
// thread the run started has ended when this is thrown.
class Cancelled : public Error {
public:
    Cancelled() : Error("The run was cancelled.") {}
};

}  // namespace polychoric::api
