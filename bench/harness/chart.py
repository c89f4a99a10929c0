"""The charts: run.py's ratios, each target marked on its bar, and e2e.py's documents per second."""

import matplotlib
import matplotlib.ticker

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402


def ratios(rows, path, subtitle):
    """rows: (label, ratio, limit or None, passed or None), top to bottom."""
    labels = [r[0] for r in rows]
    values = [r[1] for r in rows]
    colours = ["#999999" if r[3] is None else ("#2a9d4b" if r[3] else "#d1495b") for r in rows]
    fig, ax = plt.subplots(figsize=(10, 0.38 * len(rows) + 1.6))
    y = list(range(len(rows)))[::-1]
    ax.barh(y, values, color=colours)
    for yi, (_, ratio, limit, _) in zip(y, rows):
        ax.text(max(ratio, limit or 0) * 1.06, yi, f"{ratio:.3g}x", va="center", fontsize=8)
        if limit is not None:
            ax.plot([limit, limit], [yi - 0.42, yi + 0.42], color="black", linewidth=2)
    ax.axvline(1.0, color="#555555", linewidth=0.8, linestyle=":")
    ax.set_xscale("log")
    ax.xaxis.set_major_formatter(matplotlib.ticker.FuncFormatter(lambda v, _: f"{v:g}x"))
    ax.set_yticks(y)
    ax.set_yticklabels(labels, fontsize=8)
    ax.set_xlabel("time ratio (median of per-round ratios; log scale; below 1 means tevo is faster)")
    ax.set_title(
        "tevo: time relative to each alternative\nblack tick = target (green met, red missed, grey no target)",
        fontsize=10,
    )
    fig.text(0.01, 0.005, subtitle, fontsize=7, color="#555555")
    fig.tight_layout(rect=(0, 0.02, 1, 1))
    fig.savefig(path, dpi=110)
    plt.close(fig)


def documents(cases, kinds, per_doc, hook_values, n_docs, path, subtitle):
    """cases: encoders.case_table's rows; kinds: kind -> legend; per_doc: corpus -> label -> seconds."""
    colours = dict(zip(kinds, ("#d1495b", "#edae49", "#2a9d4b", "#7fc97f", "#777777", "#bbbbbb")))
    labels = [c[0] for c in cases]
    fig, axes = plt.subplots(1, 2, figsize=(12, 0.3 * len(labels) + 1.8), sharey=True)
    y = list(range(len(labels)))[::-1]
    for ax, (corpus_name, seconds) in zip(axes, per_doc.items()):
        rates = [1 / seconds[label] / 1000 for label in labels]
        ax.barh(y, rates, color=[colours[c[1]] for c in cases])
        for yi, rate in zip(y, rates):
            ax.text(rate + max(rates) * 0.01, yi, f"{rate:,.0f}", va="center", fontsize=7)
        n = hook_values[corpus_name]
        ax.set_title(
            f"{corpus_name} corpus ({n_docs:,} documents, {n:.0f} hook {'value' if round(n) == 1 else 'values'} each)",
            fontsize=9,
        )
        ax.set_xlabel("thousand documents per second (more is better)", fontsize=8)
        ax.set_xlim(0, max(rates) * 1.15)
        ax.tick_params(axis="x", labelsize=7)
    axes[0].set_yticks(y)
    axes[0].set_yticklabels(labels, fontsize=8)
    handles = [plt.Rectangle((0, 0), 1, 1, color=c) for c in colours.values()]
    fig.suptitle("Which encoder to pair with tevo: one dumps call per document", fontsize=10)
    fig.legend(
        handles,
        list(kinds.values()),
        loc="upper center",
        bbox_to_anchor=(0.5, 0.955),
        fontsize=7,
        ncol=6,
        frameon=False,
    )
    fig.text(0.01, 0.005, subtitle, fontsize=7, color="#555555")
    fig.tight_layout(rect=(0, 0.02, 1, 0.945))
    fig.savefig(path, dpi=110)
    plt.close(fig)
