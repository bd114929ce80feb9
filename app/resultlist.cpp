#include "app/resultlist.h"

#include <QFontMetricsF>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyle>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

constexpr int kColumnCount = 3;
constexpr int kTitleColumn = 0;
constexpr int kPercentColumn = 1;
constexpr int kSiteColumn = 2;

QString Utf8Text(const CString& utf8) { return QString::fromUtf8(utf8.data(), qsizetype(utf8.size())); }

// Remembers values once each. An index names a handful of sites and a
// search gives a handful of scores, so a short list searched in turn
// answers for most of a search of a million films; a set takes over past it.
template <typename T>
class CDistinct {
public:
    // Whether `value` is new, which it stays once seen.
    bool Insert(const T& value) {
        if (std::find(m_few.begin(), m_few.end(), value) != m_few.end()) return false;
        if (m_few.size() < kFew) {
            m_few.push_back(value);
            return true;
        }
        return m_many.insert(value).second;
    }

private:
    static constexpr std::size_t kFew = 8;
    std::vector<T> m_few;
    std::unordered_set<T> m_many;
};

// The different texts of the "%" and "Site" columns, each once: only those
// are measured. A site's text depends on its line's encoding too.
struct ColumnTexts {
    QStringList percents;
    QStringList sites;
};

ColumnTexts DistinctTexts(const std::vector<const CFilmMatch*>& rows) {
    CDistinct<std::uint32_t> scores;  // bit patterns: a score that is not a number is one value too
    CDistinct<std::string_view> utf8Sites, otherSites;
    ColumnTexts texts;
    for (const CFilmMatch* match : rows) {
        if (scores.Insert(std::bit_cast<std::uint32_t>(match->GetScore())))
            texts.percents << Utf8Text(PercentText(match->GetScore()));
        CDistinct<std::string_view>& sites = match->IsUtf8Line() ? utf8Sites : otherSites;
        if (sites.Insert(match->Site())) texts.sites << Utf8Text(match->GetSiteText());
    }
    return texts;
}

}  // namespace

int CMatchListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_rows.size());
}

int CMatchListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumnCount; }

QVariant CMatchListModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid()) return QVariant();
    const CFilmMatch* match = MatchAt(index.row());
    if (!match) return QVariant();
    switch (index.column()) {
    case 0: return Utf8Text(match->GetTitleText());
    case 1: return Utf8Text(PercentText(match->GetScore()));
    case 2:
        if (m_online.count(match)) return Utf8Text(match->GetSiteText()) + QStringLiteral(" (en ligne)");
        return Utf8Text(match->GetSiteText());
    default: return QVariant();
    }
}

QVariant CMatchListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal) return QVariant();
    if (role == Qt::TextAlignmentRole) return QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    if (role != Qt::DisplayRole) return QVariant();
    switch (section) {
    case 0: return QStringLiteral("Titre");
    case 1: return QStringLiteral("%");
    case 2: return QStringLiteral("Site");
    default: return QVariant();
    }
}

void CMatchListModel::SetRows(std::vector<const CFilmMatch*> rows) {
    beginResetModel();
    m_rows = std::move(rows);
    m_online.clear();
    ++m_generation;
    endResetModel();
}

void CMatchListModel::InsertRow(int row, const CFilmMatch* match, bool online) {
    row = std::clamp(row, 0, int(m_rows.size()));
    beginInsertRows(QModelIndex(), row, row);
    m_rows.insert(m_rows.begin() + row, match);
    if (online) m_online.insert(match);
    endInsertRows();
}

void CMatchListModel::Sort(const std::function<bool(const CFilmMatch*, const CFilmMatch*)>& less) {
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    std::vector<const CFilmMatch*> records;
    records.reserve(before.size());
    for (const QModelIndex& index : before) records.push_back(MatchAt(index.row()));

    std::stable_sort(m_rows.begin(), m_rows.end(), less);

    if (!before.isEmpty()) {
        std::unordered_map<const CFilmMatch*, int> rowOf;
        rowOf.reserve(m_rows.size());
        for (std::size_t row = 0; row < m_rows.size(); ++row) rowOf.emplace(m_rows[row], int(row));
        QModelIndexList after;
        after.reserve(before.size());
        for (qsizetype i = 0; i < before.size(); ++i) {
            const auto found = records[std::size_t(i)] ? rowOf.find(records[std::size_t(i)]) : rowOf.end();
            after.push_back(found == rowOf.end() ? QModelIndex() : index(found->second, before[i].column()));
        }
        changePersistentIndexList(before, after);
    }
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

const CFilmMatch* CMatchListModel::MatchAt(int row) const {
    if (row < 0 || std::size_t(row) >= m_rows.size()) return nullptr;
    return m_rows[std::size_t(row)];
}

CResultList::CResultList(QWidget* parent) : QTableView(parent), m_model(new CMatchListModel(this)) {
    setModel(m_model);
    setShowGrid(false);
    setWordWrap(false);
    setTabKeyNavigation(false);  // Tab leaves the list, as in the other controls
    verticalHeader()->hide();
    // Rows of one height: a list of millions of films stays quick.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    verticalHeader()->setMinimumSectionSize(1);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSortingEnabled(false);  // the dialog sorts, by score, on header clicks
    setTextElideMode(Qt::ElideRight);
    header()->setStretchLastSection(false);
    header()->setSectionsClickable(true);
    header()->setSectionsMovable(false);
    header()->setSectionResizeMode(QHeaderView::Fixed);
    header()->setSectionResizeMode(kTitleColumn, QHeaderView::Stretch);
    header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    connect(m_model, &QAbstractItemModel::modelReset, this, &CResultList::FitColumns);
    FitColumns();
}

int CResultList::ColumnWidthFor(int column, const QStringList& texts) const {
    // A cell's text sits between the style's margins, as the item view
    // draws it; a fraction of a pixel counts as a whole one, or the last
    // character would be cut.
    const int margins = 2 * (style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1);
    const QFontMetricsF metrics(font());
    qreal widest = 0;
    for (const QString& text : texts) widest = std::max(widest, metrics.horizontalAdvance(text));
    return std::max(header()->sectionSizeHint(column), int(std::ceil(widest)) + margins);
}

void CResultList::FitColumns() {
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    ColumnTexts texts = DistinctTexts(m_model->Rows());
    texts.percents << QStringLiteral("100%");
    header()->resizeSection(kPercentColumn, ColumnWidthFor(kPercentColumn, texts.percents));
    header()->resizeSection(kSiteColumn, ColumnWidthFor(kSiteColumn, texts.sites));
}

bool CResultList::event(QEvent* event) {
    const bool handled = QTableView::event(event);
    // The screen changed, and with it perhaps the pixel ratio and the font's
    // measures at it.
    if (event->type() == QEvent::ScreenChangeInternal) FitColumns();
    return handled;
}

void CResultList::changeEvent(QEvent* event) {
    QTableView::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) FitColumns();
}

const CFilmMatch* CResultList::SelectedMatch() const {
    const QModelIndexList rows = selectionModel()->selectedRows();
    if (rows.isEmpty()) return nullptr;
    return m_model->MatchAt(rows.first().row());
}

void CResultList::mousePressEvent(QMouseEvent* event) {
    // A click on the free area below the rows keeps the selected item, so
    // that a double-click there still acts on it.
    if (!indexAt(event->position().toPoint()).isValid()) {
        event->accept();
        return;
    }
    QTableView::mousePressEvent(event);
}

void CResultList::mouseDoubleClickEvent(QMouseEvent* event) {
    QTableView::mouseDoubleClickEvent(event);
    if (event->button() == Qt::LeftButton && onDoubleClick) onDoubleClick();
}

void CResultList::keyPressEvent(QKeyEvent* event) {
    // Enter fetches the selected film, as a double-click does; without a
    // selection it goes on to the dialog (whose default button searches).
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && SelectedMatch() && onDoubleClick) {
        event->accept();
        onDoubleClick();
        return;
    }
    QTableView::keyPressEvent(event);
}
