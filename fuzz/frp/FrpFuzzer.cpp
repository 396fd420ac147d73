// Prepared-report files come from anywhere a user saves them: the reader must refuse damage
// with FrpError and never crash, hang or allocate beyond the input's size.

#include "report/PreparedReportFile.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        const report::PreparedReport r =
            report::decodePreparedReport(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
        // What was accepted must write and read back.
        report::decodePreparedReport(report::encodePreparedReport(r));
    } catch (const report::FrpError&) {
    }
    return 0;
}
