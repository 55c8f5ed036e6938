#include "capture/traffic_view.h"

ITrafficView* g_pTrafficView = nullptr;

int CTrafficTable::GetItemCount() const {
    return static_cast<int>(m_rows.size());
}
FLOW_RECORD* CTrafficTable::GetItemData(int) const {
    return nullptr;
}
int CTrafficTable::InsertItem(int, const char*, FLOW_RECORD*) {
    return -1;
}
bool CTrafficTable::SetItemText(int, int, const char*) {
    return false;
}
bool CTrafficTable::DeleteItem(int) {
    return false;
}
bool CTrafficTable::DeleteAllItems() {
    return false;
}
void CTrafficTable::Invalidate(bool) {
    ++m_nInvalidated;
}
const std::string& CTrafficTable::Text(int, int) const {
    static const std::string empty;
    return empty;
}
