// orq fleet view: a card for each link orq-server serves, its state, nodes
// and counters from GET /api/links once a second; a card opens that link's
// page (index.html?link=NAME). Plain browser JavaScript, no build step.
'use strict';

(function () {
  const POLL_MS = 1000;
  // A token given as #token=... is sent with every request and handed on.
  const token = new URLSearchParams(location.hash.slice(1)).get('token') || '';
  const headers = token ? { Authorization: 'Bearer ' + token } : {};
  const $ = (id) => document.getElementById(id);

  function setState(text, kind) {
    const b = $('fleet-state');
    b.textContent = text;
    b.className = 'badge badge-' + kind;
  }

  // One card, made once per link name and then only filled; all text goes
  // in as text, never as markup.
  function card(link) {
    const box = $('fleet');
    let c = box.querySelector('.link[data-link="' + CSS.escape(link.name) + '"]');
    if (!c) {
      c = document.createElement('a');
      c.className = 'card link';
      c.dataset.link = link.name;
      c.href = 'index.html?link=' + encodeURIComponent(link.name) + location.hash;
      c.innerHTML = '<h2><span class="name"></span> <span class="badge up"></span></h2>' +
        '<p class="muted connection"></p><dl>' +
        '<dt>nodes</dt><dd class="node-count"></dd>' +
        '<dt>frames received</dt><dd class="frames"></dd>' +
        '<dt>receive errors</dt><dd class="errors"></dd>' +
        '<dt>queued</dt><dd class="queued"></dd>' +
        '<dt>dropped</dt><dd class="dropped"></dd></dl>' +
        '<p class="node-list"></p>';
      box.appendChild(c);
    }
    return c;
  }

  function render(links) {
    const box = $('fleet');
    box.querySelectorAll('p.muted').forEach((p) => { if (p.parentNode === box) p.remove(); });
    const names = links.map((l) => l.name);
    box.querySelectorAll('.link').forEach((c) => { if (!names.includes(c.dataset.link)) c.remove(); });
    for (const l of links) {
      const c = card(l);
      const s = l.statistics || {};
      c.querySelector('.name').textContent = l.name;
      const up = c.querySelector('.up');
      up.textContent = l.up ? 'up' : (l.ended ? 'ended' : 'down');
      up.className = 'badge up badge-' + (l.up ? 'ok' : 'bad');
      c.querySelector('.connection').textContent = l.connection;
      c.querySelector('.node-count').textContent = String(l.nodeCount);
      c.querySelector('.frames').textContent = String(s.framesReceived >>> 0);
      c.querySelector('.errors').textContent = String(s.receiveErrors >>> 0);
      c.querySelector('.queued').textContent = String(s.queued >>> 0);
      c.querySelector('.dropped').textContent = String((s.staleDropped + s.queueRefused) >>> 0);
      c.querySelector('.node-list').textContent = l.nodes.map((n) => n.id + ' ' + n.typeName).join(' · ');
    }
  }

  async function poll() {
    try {
      const r = await fetch('/api/links', { headers: headers });
      if (!r.ok) throw new Error('HTTP ' + r.status);
      const links = (await r.json()).links;
      render(links);
      setState(links.length + (links.length === 1 ? ' link' : ' links'), 'ok');
    } catch (err) {
      setState('server unreachable: retrying', 'bad');
    }
    setTimeout(poll, POLL_MS);
  }

  poll();
})();
