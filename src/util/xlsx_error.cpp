#include "util/xlsx_error.hpp"

#include <string>
#include <system_error>

#include "i18n.hpp"

namespace hw::util {

AppError xlsx_error(std::string_view cause) {
  return invalid_tr("XLSX konnte nicht geschrieben werden", "Could not write XLSX", cause);
}

AppError xlsx_error(lxw_error e, int err) {
  if (err != 0 && (e == LXW_ERROR_ZIP_FILE_OPERATION || e == LXW_ERROR_CREATING_TMPFILE ||
                   e == LXW_ERROR_ZIP_FILE_ADD || e == LXW_ERROR_ZIP_CLOSE || e == LXW_ERROR_CREATING_XLSX_FILE))
    return xlsx_error(std::error_code(err, std::generic_category()).message());
  return xlsx_error(lxw_strerror(e));
}

}  // namespace hw::util
