"""The ratios as a bar chart, with each target marked on its bar."""

import matplotlib
import matplotlib.ticker

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402


def draw(rows, path, subtitle):
    """rows: (label, ratio, limit or None, passed or None), top to bottom."""
    labels = [r[0] for r in rows]
    ratios = [r[1] for r in rows]
    colours = ["#999999" if r[3] is None else ("#2a9d4b" if r[3] else "#d1495b") for r in rows]
    fig, ax = plt.subplots(figsize=(10, 0.38 * len(rows) + 1.6))
    y = list(range(len(rows)))[::-1]
    ax.barh(y, ratios, color=colours)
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
