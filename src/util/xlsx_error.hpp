// The XLSX writer's failures in the user's words, for every workbook we write.
#pragma once

#include <string_view>

#include <xlsxwriter.h>

#include "error.hpp"

namespace hw::util {

// `invalid` "XLSX konnte nicht geschrieben werden: <cause>".
AppError xlsx_error(std::string_view cause);

// The writer's code `e` as such a failure. Its zip step reports a failed write of the
// file only as "ZIP_ERRNO": the cause is then `err` (errno right after the call), named
// as the other exports name it ("No space left on device").
AppError xlsx_error(lxw_error e, int err);

}  // namespace hw::util
