// Files attached to a transcript entry: images as thumbnails, other files as
// download buttons. Both are read with the client's credentials.

import { fetchAuthenticatedDownload } from '../api/client';
import { useAuthenticatedImage } from '../api/useAuthenticatedImage';
import type { AttachmentRef } from '../api/endpoints';

const uploadPath = (fileId: string) => `/api/uploads/${encodeURIComponent(fileId)}`;

function Thumbnail({ file }: { file: AttachmentRef }) {
  const url = useAuthenticatedImage(uploadPath(file.file_id));
  if (url === null) return <span className="file-chip">{file.filename || file.file_id}</span>;
  return (
    <a href={url} target="_blank" rel="noopener noreferrer">
      <img className="thumbnail" src={url} alt={file.filename} />
    </a>
  );
}

function Download({ file }: { file: AttachmentRef }) {
  const save = async () => {
    try {
      const blob = await fetchAuthenticatedDownload(uploadPath(file.file_id));
      const url = URL.createObjectURL(blob);
      const link = document.createElement('a');
      link.href = url;
      link.download = file.filename || file.file_id;
      link.click();
      setTimeout(() => URL.revokeObjectURL(url), 0);
    } catch {
      // The button stays; a later click may succeed.
    }
  };
  return (
    <button type="button" className="file-chip" onClick={() => void save()}>
      ⤓ {file.filename || file.file_id}
    </button>
  );
}

export function AttachmentView({ files }: { files: AttachmentRef[] }) {
  return (
    <div className="attachments">
      {files.map((file) =>
        !file.content_type || file.content_type.startsWith('image/') ? (
          <Thumbnail key={file.file_id} file={file} />
        ) : (
          <Download key={file.file_id} file={file} />
        ),
      )}
    </div>
  );
}
