#pragma once
// A message presenter for tests: keeps the text of every box and note it is asked to show and
// answers modal boxes with a set button.

#include <string>
#include <vector>

#include "core/foundation/MessageBox.h"

namespace tlntest {

class CShownTexts : public IMessagePresenter {
public:
    int Show(const std::string& text, const std::string&, unsigned, int) override {
        shown.push_back(text);
        return answer;
    }
    void Notify(const std::string& text, const std::string&, unsigned, int) override { shown.push_back(text); }

    std::vector<std::string> shown;
    int answer = IDOK;
};

} // namespace tlntest
