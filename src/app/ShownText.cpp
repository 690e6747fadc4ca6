/*
 * Turns a path's bytes into text by copying each run of valid UTF-8 whole and writing every other
 * byte as a hex escape.
 */
#include "ShownText.h"

#include "platform/TextCodec.h"

QString WholePathText(std::string_view bytes) {
    QString out;
    out.reserve(static_cast<qsizetype>(bytes.size()));
    size_t run = 0; // start of the valid run not yet appended
    size_t i = 0;
    while (i < bytes.size()) {
        const size_t n = platform::Utf8SequenceLength(bytes, i);
        if (n > 0) {
            i += n;
            continue;
        }
        out += QString::fromUtf8(bytes.data() + run, static_cast<qsizetype>(i - run));
        out += QLatin1String("\\x") + QString::number(static_cast<unsigned char>(bytes[i]), 16)
                                          .toUpper()
                                          .rightJustified(2, QLatin1Char('0'));
        // The next run starts after the bad byte: for 61 FF 62, "a" and "\xFF" are appended and
        // run becomes 2.
        run = ++i;
    }
    out += QString::fromUtf8(bytes.data() + run, static_cast<qsizetype>(i - run));
    return out;
}
