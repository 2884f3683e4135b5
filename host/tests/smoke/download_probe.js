// Body of an async function the host runs in its entry page: starts a download of an object URL
// the way the backup export does, once the host has its answer.
setTimeout(() => {
  const link = document.createElement('a');
  link.href = URL.createObjectURL(new Blob(['{"kz":"backup"}\n'], { type: 'application/json' }));
  link.download = 'kelvrane-backup.json';
  document.body.append(link);
  link.click();
}, 0);
return 'started';
