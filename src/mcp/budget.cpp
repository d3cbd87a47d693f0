#include "mcp/budget.h"

#include <algorithm>
#include <vector>

namespace mcp {

AnswerBudget::Ticket::~Ticket()
{
    if (m_budget)
        m_budget->release(*this);
}

void AnswerBudget::Ticket::progress()
{
    if (!m_budget)
        return;
    std::lock_guard lock(m_budget->m_mutex);
    if (m_counted)
        m_place->progress = std::chrono::steady_clock::now();
}

std::unique_ptr<AnswerBudget::Ticket> AnswerBudget::hold(std::size_t bytes, std::function<void()> evict)
{
    auto ticket = std::make_unique<Ticket>();
    ticket->m_budget = shared_from_this();
    std::vector<std::function<void()>> evicted;
    {
        std::lock_guard lock(m_mutex);
        const auto now = std::chrono::steady_clock::now();
        m_held.push_back(Held { bytes, now, std::move(evict), ticket.get() });
        ticket->m_place = std::prev(m_held.end());
        ticket->m_counted = true;
        m_bytes += bytes;
        while (m_bytes > m_limit && m_held.size() > 1) {
            const auto stalest = std::min_element(m_held.begin(), std::prev(m_held.end()),
                [](const Held& a, const Held& b) { return a.progress < b.progress; });
            m_bytes -= stalest->bytes;
            stalest->ticket->m_counted = false;
            evicted.push_back(std::move(stalest->evict));
            m_held.erase(stalest);
        }
    }
    for (auto& told : evicted)
        if (told)
            told();
    return ticket;
}

void AnswerBudget::release(Ticket& ticket)
{
    std::lock_guard lock(m_mutex);
    if (!ticket.m_counted)
        return;
    ticket.m_counted = false;
    m_bytes -= ticket.m_place->bytes;
    m_held.erase(ticket.m_place);
}

std::size_t AnswerBudget::held()
{
    std::lock_guard lock(m_mutex);
    return m_bytes;
}

} // namespace mcp
