/*
 * Each constructor takes the borrow or raises RuntimeError; a constructor that throws never runs
 * its destructor.
 */
#include "py/src/binding/borrow.hpp"

#include "py/src/binding/errors.hpp"

namespace kavrel::py {

SharedBorrow::SharedBorrow(BorrowFlag& flag) : flag_(flag) {
  if (!flag_.try_shared()) raise(PyExc_RuntimeError, "Already mutably borrowed");
}

ExclusiveBorrow::ExclusiveBorrow(BorrowFlag& flag) : flag_(flag) {
  if (!flag_.try_exclusive()) raise(PyExc_RuntimeError, "Already borrowed");
}

}  // namespace kavrel::py
