// The test host's transport: calls over fetch, events from the event stream.
(() => {
  const token = new URLSearchParams(location.search).get('token') || '';
  // The page load this bridge belongs to, set by the host on its script element.
  const load = document.currentScript?.dataset.pageLoad || '';
  const dispatch = __quilleryBridge(async (message) => {
    const res = await fetch('/ipc', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + token, 'X-Quillery-Page': load },
      body: JSON.stringify(message),
    });
    return res.json();
  });
  const source = new EventSource('/events?token=' + encodeURIComponent(token));
  source.onmessage = (m) => {
    let msg;
    try { msg = JSON.parse(m.data); } catch { return; }
    dispatch(msg.event, msg.payload);
  };
})();
