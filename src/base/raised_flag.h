// A flag raised for as long as a scope lasts, also when an exception
// leaves it.
#pragma once

namespace corvek {

class raised_flag {
public:
    explicit raised_flag(bool& flag) : flag_(flag) { flag_ = true; }
    ~raised_flag() { flag_ = false; }
    raised_flag(const raised_flag&) = delete;
    raised_flag& operator=(const raised_flag&) = delete;

private:
    bool& flag_;
};

} // namespace corvek
