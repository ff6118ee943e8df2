#pragma once

#include <QLoggingCategory>
#include <QString>
#include <exception>

// The one logger of the core service, shared by its source files.
Q_DECLARE_LOGGING_CATEGORY(lcClash)

namespace clash_service_detail {

// The text of the exception being handled (inside a catch block).
QString currentErrorText();

} // namespace clash_service_detail
