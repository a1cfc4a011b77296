// Runs the SMS PDU codec for a checking script:
//   tln_sms_pdu_tool encode <number> <text as hex of its UTF-8 bytes> <shorten 0|1>
//       prints one SUBMIT PDU per line; exit code 2 when the number is refused
//   tln_sms_pdu_tool decode <pdu>
//       prints sender, time, text (hex of the UTF-8 bytes), reference, total, sequence, one per
//       line; exit code 2 when the PDU is refused
#include <cstdio>
#include <string>
#include <string_view>

#include "phone/SmsPdu.h"

namespace {

std::string HexOf(std::string_view s) {
    std::vector<std::uint8_t> bytes(s.begin(), s.end());
    return ToHex(bytes);
}

} // namespace

int main(int argc, char** argv) {
    const std::string_view verb = argc > 1 ? argv[1] : "";
    if (verb == "encode" && argc == 5) {
        const auto text = FromHex(argv[3]);
        if (!text)
            return 1;
        const auto pdus = BuildSubmitPdus(argv[2], std::string(text->begin(), text->end()), argv[4][0] == '1', 0x42);
        if (pdus.empty())
            return 2;
        for (const std::string& pdu : pdus)
            std::printf("%s\n", pdu.c_str());
        return 0;
    }
    if (verb == "decode" && argc == 3) {
        const auto sms = DecodeSmsPdu(argv[2]);
        if (!sms)
            return 2;
        std::printf("%s\n%s\n%s\n%d\n%d\n%d\n", sms->strSender.c_str(), sms->strTime.c_str(),
                    HexOf(sms->strText).c_str(), sms->nConcatRef, sms->nConcatTotal, sms->nConcatSeq);
        return 0;
    }
    std::fprintf(stderr, "usage: tln_sms_pdu_tool encode NUMBER TEXTHEX SHORTEN | decode PDU\n");
    return 1;
}
