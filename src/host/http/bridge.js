// The test host's transport: calls over fetch, events from the event stream.
(() => {
  const token = new URLSearchParams(location.search).get('token') || '';
  const dispatch = __quilleryBridge(async (message) => {
    const res = await fetch('/ipc', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + token },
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
