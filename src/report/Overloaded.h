#pragma once

// One handler per kind for std::visit over the template's objects and the page's items:
//
//     std::visit(report::Overloaded{
//         [&](const report::TextItem& t) { ... },
//         [&](const report::LineItem& l) { ... },
//         ...
//     }, item);
//
// A kind without its handler does not compile, so adding a kind lists every place that must
// learn it. No catch-all (`auto`) handlers: they would take a new kind in silence.

namespace report {

template <class... Handlers>
struct Overloaded : Handlers... {
    using Handlers::operator()...;
};

template <class... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

} // namespace report
