#pragma once

#include "report/Template.h"

#include <QByteArray>
#include <QString>

#include <stdexcept>

namespace report {

// A template file that is not in the format. what() names the file, the line and column and
// what is wrong there.
class TemplateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads a template from the bytes of a file. imageDir is the folder of the template, where
// images are looked for (empty: images are refused). Throws TemplateError.
Template readTemplate(const QByteArray& bytes, const QString& fileName, const QString& imageDir);

} // namespace report
